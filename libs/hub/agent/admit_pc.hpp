#pragma once

// Admitting a PC whose pairing an admin approved (or the development window
// approved by itself): its certificate signed by the lab CA, its
// certificate and devices rows, its live record, and the consoles told.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "hub/core/admit_parts.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "hub/core/pairing.hpp"
#include "protocol/agent.hpp"
#include "security/lab_ca.hpp"

namespace lab::hub::agent {

using AdmitParts = core::AdmitParts;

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

}  // namespace lab::hub::agent
