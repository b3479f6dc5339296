#pragma once

// The parts of the hub that the account operations work with, borrowed for
// one call. The hub's assembly builds it (account_parts()) for the console
// door and the dispatcher, which hold the hub's state and the blocking pool;
// the operations take it by value (it is only references) and need the state
// and the pool to outlive the co_await.

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/accounts/login_sessions.hpp"
#include "hub/accounts/pin_check_limit.hpp"
#include "hub/accounts/wrong_pins.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/core/events.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::accounts {

struct AccountParts {
  BlockingPool& pool;
  store::Store& store;
  const Clock& clock;
  core::EventBroadcast& events;
  audit::AuditTrail& audit;
  LoginSessions& sessions;
  WrongPinFailures& failures;
  PinCheckLimit& pin_checks;
};

}  // namespace lab::hub::accounts
