#pragma once

// The structured values the hub keeps in its settings table: the remembered
// locks ("locks"), the remembered internet and website rules ("web"), the
// running class ("class") and the room ("room"). Each reader accepts every
// record as an object or as an array of its values in field order, and
// white space between tokens; a value that does not read gives none, and
// the caller uses the default (the two tables of PCs skip only the entries
// that do not read).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/describe.hpp"
#include "protocol/records.hpp"

namespace lab::hub::core {

// One remembered lock of a PC.
struct LockWanted {
  std::optional<std::string> message;
  bool blank = false;

  static constexpr std::string_view kName = "LockWanted";
  static constexpr auto members() {
    return std::tuple{protocol::optional("message", &LockWanted::message),
                      protocol::defaulted("blank", &LockWanted::blank)};
  }
  bool operator==(const LockWanted&) const = default;
};

// The remembered internet and website rules of one PC.
struct WebWanted {
  bool internet_off = false;
  std::vector<std::string> blocked;

  static constexpr std::string_view kName = "WebWanted";
  static constexpr auto members() {
    return std::tuple{protocol::defaulted("internet_off", &WebWanted::internet_off),
                      protocol::defaulted("blocked", &WebWanted::blocked)};
  }
  bool operator==(const WebWanted&) const = default;
};

// The running class and the actor text of whoever started it.
struct ClassState {
  protocol::ClassView view;
  std::string actor;

  static constexpr std::string_view kName = "ClassState";
  static constexpr auto members() {
    return std::tuple{protocol::required("view", &ClassState::view), protocol::required("actor", &ClassState::actor)};
  }
  bool operator==(const ClassState&) const = default;
};

using LockTable = std::map<std::string, LockWanted>;
using WebTable = std::map<std::string, WebWanted>;

// The room used when none is saved or the saved one does not read.
protocol::Room default_room();

// "locks": device id -> a LockWanted object, or a bare string or null (the
// lock's message alone, not blank). Each entry is read on its own: one that
// is neither is skipped with a warning naming its device, and the others
// are restored. A value that is not one JSON object gives none, with a
// warning.
std::optional<LockTable> read_saved_locks(std::string_view json);
// "web": device id -> WebWanted, read entry by entry in the same way.
std::optional<WebTable> read_saved_web(std::string_view json);
// "class": {"view":{"name","by","since"},"actor"}.
std::optional<ClassState> read_saved_class(std::string_view json);
// A devices row's hardware column: a Hardware object (maker and model
// required, serial optional) or array; none when it does not read.
std::optional<protocol::Hardware> read_hardware_json(std::string_view json);
// "room": a Room.
std::optional<protocol::Room> read_saved_room(std::string_view json);

}  // namespace lab::hub::core
