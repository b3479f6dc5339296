#include "hub/core/saved_settings.hpp"

#include "base/log.hpp"
#include "protocol/json.hpp"
#include "protocol/json_codec.hpp"

namespace lab::hub::core {
namespace {

namespace json = protocol::json;

const log::Logger kLog{"lab_hub"};

// Reads an object of device id -> T through `read_entry`, each entry on its
// own: an entry that does not read is skipped with a warning naming its
// device, and the others are kept. None, with a warning, when the text is
// not one JSON object.
template <class T, class ReadEntry>
std::optional<std::map<std::string, T>> read_device_map(std::string_view text, std::string_view what,
                                                        ReadEntry read_entry) {
  json::Document document;
  if (!document.parse(text) || !document.finish() || document.root().kind() != json::Kind::object) {
    kLog.warn("{} not restored: the saved value is not a JSON object", what);
    return std::nullopt;
  }
  std::map<std::string, T> table;
  for (const auto [device_id, value] : document.root().members()) {
    auto entry = read_entry(value);
    if (!entry) {
      kLog.warn("{} of a PC not restored: its saved entry does not read device={}", what, device_id);
      continue;
    }
    table.insert_or_assign(std::string(device_id), std::move(*entry));
  }
  return table;
}

std::optional<LockWanted> read_saved_lock(json::View value) {
  // A bare string or null is the lock's message alone.
  if (value.kind() == json::Kind::string) return LockWanted{.message = std::string(value.as_string()), .blank = false};
  if (value.kind() == json::Kind::null) return LockWanted{};
  if (value.kind() != json::Kind::object && value.kind() != json::Kind::array) return std::nullopt;
  auto lock = protocol::read_value<LockWanted>(value);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

std::optional<WebWanted> read_saved_rules(json::View value) {
  auto rules = protocol::read_value<WebWanted>(value);
  if (!rules) return std::nullopt;
  return std::move(*rules);
}

template <class T>
std::optional<T> read_whole(std::string_view text) {
  auto value = protocol::read_json<T>(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

protocol::Room default_room() {
  return protocol::Room{.rows = 5, .cols = 6, .seats = {}};
}

std::optional<LockTable> read_saved_locks(std::string_view json) {
  return read_device_map<LockWanted>(json, "remembered lock", read_saved_lock);
}

std::optional<WebTable> read_saved_web(std::string_view json) {
  return read_device_map<WebWanted>(json, "remembered internet rules", read_saved_rules);
}

std::optional<ClassState> read_saved_class(std::string_view json) {
  return read_whole<ClassState>(json);
}

std::optional<protocol::Hardware> read_hardware_json(std::string_view json) {
  return read_whole<protocol::Hardware>(json);
}

std::optional<protocol::Room> read_saved_room(std::string_view json) {
  return read_whole<protocol::Room>(json);
}

}  // namespace lab::hub::core
