#pragma once

// The lab's name and its room.

#include <string>
#include <utility>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "protocol/records.hpp"

namespace lab::hub::core {

// The lab's name behind the "lab name lock" and its room behind the "room
// lock". Every member takes one lock and gives it back before it returns.
class Lab {
 public:
  Lab(std::string name, protocol::Room room)
      : name_("lab name lock", HubLock::lab_name, std::move(name)),
        room_("room lock", HubLock::room, std::move(room)) {}

  std::string name() const { return *name_.read(); }
  void set_name(std::string name) { *name_.write() = std::move(name); }
  protocol::Room room() const { return *room_.read(); }
  void set_room(protocol::Room room) { *room_.write() = std::move(room); }
  // Runs `fn(Room&)` with "room lock" held exclusively for the whole call,
  // so a change is computed, saved and put in place as one step. `fn` may
  // take "store lock" and nothing else.
  template <class Fn>
  decltype(auto) change_room(Fn&& fn) {
    auto room = room_.write();
    return fn(*room);
  }

 private:
  RwNamedLock<std::string> name_;
  RwNamedLock<protocol::Room> room_;
};

}  // namespace lab::hub::core
