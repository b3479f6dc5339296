#pragma once

// The hub's lock order, written once: every named lock of the hub has its
// rank here and takes it where it is declared. Debug and sanitizer builds
// abort, naming both locks, when a thread takes a lock whose rank is not
// above every lock it already holds (base/named_lock.hpp).
//
// Where one lock is taken while another is held, it is in this order,
// outer first, never the reverse:
//   1. "presentation lock", then "devices lock", then "watching lock" (an
//      agent's hello restores the presentation and watching states for the
//      PC while its record is written);
//   2. "devices lock", "room lock", "locks lock", "web lock", "class lock"
//      and "usage lock" each before "store lock";
//   3. "consoles lock" before a console's "user lock";
//   4. "consoles lock" before "sessions lock" (the usage sampler asks
//      whether a console's login still holds, after its "user lock" is
//      released);
//   5. "admitting lock" (held on the blocking pool for a whole admission)
//      before "devices lock" and "store lock"; never with "pairing lock".
//   6. "class lock" before "watching lock" (a class goes in or out in the
//      same holding that sets class_running); nothing takes "class lock"
//      while it holds "watching lock" or "devices lock".
//   7. "usage lock" before "reported users lock" (note_user); a state
//      report takes "reported users lock" alone on its network strand.
//   8. "announcement lock" before "lab name lock" (a new announcement reads
//      the lab's name while it replaces the old one).
// "store lock" is always the innermost: nothing else is taken while it is
// held. All other locks are taken one at a time. No lock is held across a
// co_await, a timer, a queue or another task.

#include <cstdint>

#include "base/named_lock.hpp"

namespace lab::hub::core {

enum class HubLock : std::uint16_t {
  admitting = 10,        // "admitting lock"
  presentation = 20,     // "presentation lock"
  running_class = 30,    // "class lock"
  devices = 40,          // "devices lock"
  watching = 50,         // "watching lock"
  room = 60,             // "room lock"
  locks = 70,            // "locks lock"
  web = 80,              // "web lock"
  usage = 90,            // "usage lock"
  reported_users = 100,  // "reported users lock"
  consoles = 110,        // "consoles lock"
  user = 120,            // a console's "user lock" (logging out takes "sessions lock" under it)
  announcement = 130,    // "announcement lock"
  // The innermost: nothing is taken under these, and no two are held at
  // once. "store lock" takes LockRank::innermost() itself (store/ sits under
  // this header); the others are always taken alone or last.
  store = LockRank::kInnermost,     // "store lock"
  sessions = LockRank::kInnermost,  // "sessions lock"
  pending = LockRank::kInnermost,   // "pending lock"
  lab_name = LockRank::kInnermost,  // "lab name lock"
  failures = LockRank::kInnermost,  // "failures lock"
  update = LockRank::kInnermost,    // "update lock"
  shares = LockRank::kInnermost,    // "shares table"
  pairing = LockRank::kInnermost,   // "pairing lock"
};

// The rules above, as the ranks keep them.
static_assert(HubLock::presentation < HubLock::devices && HubLock::devices < HubLock::watching);  // 1
static_assert(HubLock::devices < HubLock::store && HubLock::room < HubLock::store && HubLock::locks < HubLock::store &&
              HubLock::web < HubLock::store && HubLock::running_class < HubLock::store &&
              HubLock::usage < HubLock::store);                                                          // 2
static_assert(HubLock::consoles < HubLock::user);                                                        // 3
static_assert(HubLock::consoles < HubLock::sessions && HubLock::user < HubLock::sessions);               // 4
static_assert(HubLock::admitting < HubLock::devices && HubLock::admitting < HubLock::store);             // 5
static_assert(HubLock::running_class < HubLock::watching && HubLock::running_class < HubLock::devices);  // 6
static_assert(HubLock::usage < HubLock::reported_users);                                                 // 7
static_assert(HubLock::announcement < HubLock::lab_name);                                                // 8
static_assert(static_cast<std::uint16_t>(HubLock::store) == LockRank::kInnermost);

}  // namespace lab::hub::core
