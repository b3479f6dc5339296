#include "hub/accounts/account_parts.hpp"

#include "hub/core/state.hpp"

namespace lab::hub::accounts {

AccountParts account_parts(core::HubState& state, core::BlockingPool& pool) {
  return AccountParts{.pool = pool,
                      .store = state.store,
                      .clock = state.clock,
                      .events = state.events,
                      .audit = state.audit,
                      .sessions = state.sessions,
                      .failures = state.failures,
                      .pin_checks = state.pin_checks};
}

}  // namespace lab::hub::accounts
