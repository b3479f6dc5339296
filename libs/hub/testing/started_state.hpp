#pragma once

// A hub's state from start_hub, for the tests that arrange and read its
// parts directly, with no doors, runtime or sockets: in memory unless the
// configuration names a data folder, on the clock the test gives.

#include <memory>
#include <stdexcept>
#include <utility>

#include "base/clock.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/core/config.hpp"

namespace lab::hub::testing {

// The state of a hub started for a test; the test keeps it for as long as
// it uses the hub.
using StartedState = std::shared_ptr<assembly::HubState>;

// start_hub with `config` on `clock` (which must outlive the state); throws
// with the reason when the hub does not start.
inline StartedState start_state(core::HubConfig config = {}, const Clock& clock = SystemClock::instance()) {
  auto started = assembly::start_hub(std::move(config), clock);
  if (!started) throw std::runtime_error("the test hub did not start: " + started.error().describe());
  return std::move(*started);
}

}  // namespace lab::hub::testing
