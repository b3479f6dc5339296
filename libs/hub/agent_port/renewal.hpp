#pragma once

// Certificate renewal over a PC's "/agent" connection: at connection the
// PC's other certificates are retired and an old one is asked to renew;
// the PC's request is signed, recorded and answered inside its connection
// task.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/pcs/agent_link.hpp"
#include "hub/store/database.hpp"
#include "security/lab_ca.hpp"

namespace lab::hub::agent_port {

// What renewal uses; each must outlive the calls.
struct Renewal {
  BlockingPool& pool;
  store::Store& store;
  const security::LabCa& ca;
  audit::AuditTrail& audit;
  const Clock& clock;
  std::chrono::seconds renew_after;
};

// At connection, after the PC is online: revokes the PC's other current
// certificates (INFO "PC uses its renewed certificate" when there were
// some), then true when the presented one was issued `renew_after` or
// longer ago (INFO "certificate is old; asking the PC to renew it"). An
// unknown, future or unreadable issue time counts as new. The store is
// read on the pool.
boost::asio::awaitable<bool> retire_and_check_age(Renewal renewal, std::string device_id, std::string fingerprint);

// Signs the PC's request and records the new certificate, only while the
// presented one is still current; then writes the "renew_cert" audit row
// and queues the certificate with the waiting send (a closed queue drops it
// silently). A failure is a WARN "could not renew the certificate: {}" and
// an audit row with ok 0 and the text as its detail; nothing is sent.
boost::asio::awaitable<void> renew_cert(Renewal renewal, std::string device_id, std::string fingerprint,
                                        std::string hostname, std::string csr_pem, pcs::AgentSender queue);

}  // namespace lab::hub::agent_port
