#pragma once

// The parts of the hub that the lab's administration works with (its name,
// its PCs and its room), borrowed for one call. The hub's assembly builds it
// (lab_admin_parts()) for the dispatcher and the console's setup; the
// handlers in lab_admin/ take it by value (it is only references) and need
// the hub's state and the pool to outlive the co_await.

#include <string>

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "hub/core/lab.hpp"
#include "hub/core/pc_rules.hpp"
#include "hub/discovery/announcement.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::lab_admin {

struct LabAdminParts {
  BlockingPool& pool;
  store::Store& store;
  const Clock& clock;
  core::EventBroadcast& events;
  audit::AuditTrail& audit;
  core::Devices& devices;
  core::Lab& lab;
  core::PcRules& pc_rules;
  // The hub's LAN announcement, renewed under a new lab name.
  discovery::Announcer& announcement;
  const std::string& lab_fingerprint;
};

}  // namespace lab::hub::lab_admin
