/*
 * Picks the pool and seven members of the hub state into one LabParts value, so that lab code can
 * be handed these instead of the whole state.
 */
#include "hub/lab/lab_parts.hpp"

#include "hub/core/state.hpp"

namespace lab::hub::lab {

LabParts lab_parts(core::HubState& state, core::BlockingPool& pool) {
  return LabParts{.pool = pool,
                  .store = state.store,
                  .clock = state.clock,
                  .events = state.events,
                  .audit = state.audit,
                  .devices = state.devices,
                  .lab = state.lab,
                  .pc_rules = state.pc_rules};
}

}  // namespace lab::hub::lab
