#pragma once

// The agent's lock order, written once: every named lock of the agent has
// its rank here and takes it where it is declared, as the hub's do
// (hub/core/lock_order.hpp). Debug and sanitizer builds abort, naming both
// locks, when a thread takes a lock whose rank is not above every lock it
// already holds (base/named_lock.hpp).
//
//   NamedLock<AppSessionsRecord> record_{"app sessions lock", core::AgentLock::app_sessions};
//
// Where one lock is taken while another is held, the outer one has the lower
// rank. A lock under which nothing else is ever taken, and that is never
// held with another of its kind, takes LockRank::innermost().

#include <cstdint>

#include "base/named_lock.hpp"

namespace lab::agent::core {

enum class AgentLock : std::uint16_t {
  app_sessions = 10,  // "app sessions lock": the student apps' sessions on the pipe (session/)
};

}  // namespace lab::agent::core
