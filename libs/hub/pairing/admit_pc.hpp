#pragma once

// Admitting a PC whose pairing an admin approved (or the development window
// approved by itself): its certificate signed by the lab CA, its
// certificate and devices rows, its live record, and the consoles told.
// Both doors reach it: the PC's pairing session and the console's approval.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "hub/core/pairing.hpp"
#include "hub/store/database.hpp"
#include "protocol/agent.hpp"
#include "security/lab_ca.hpp"

namespace lab::hub::pairing {

// The parts of the hub that admitting a paired PC works with, borrowed for
// one admission. The hub's assembly builds it (admit_parts()) for the
// pairing sessions and the dispatcher; each reference must outlive the
// admission.
struct AdmitParts {
  BlockingPool& pool;
  store::Store& store;
  const security::LabCa& ca;
  const Clock& clock;
  core::Devices& devices;
  core::EventBroadcast& events;
  core::Admissions& admissions;
};

// Admits one PC: the certificate PEM, or the text both the admin and the PC
// are shown. Runs on the blocking pool under "admitting lock", so
// admissions happen one at a time:
//   - a device id already in the lab (in the devices table, or holding a
//     certificate that is not revoked) is refused with "This PC is already
//     in the lab. …" and nothing changes;
//   - the request is signed for the device id (365 days): "could not sign
//     the certificate request: …";
//   - revocation of the id's older certificates, the new certificate and
//     the devices row commit in one transaction, or nothing stays: "could
//     not save the PC: …";
//   - the PC joins the devices table as offline (an id already there keeps
//     its record), and consoles get its `device` event once the lock is let go.
boost::asio::awaitable<core::PairingDecision> admit_pc(AdmitParts parts, protocol::DeviceInfo device,
                                                       std::string csr_pem);

}  // namespace lab::hub::pairing
