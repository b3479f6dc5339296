#include "hub/pcs/device_records.hpp"

#include <utility>

#include "protocol/validation.hpp"

namespace lab::hub::pcs {

std::optional<core::DeviceRecord> put_device(core::DeviceTable& table, const std::string& id,
                                             core::DeviceRecord record) {
  auto [at, inserted] = table.try_emplace(id, std::move(record));
  if (inserted) return std::nullopt;
  std::optional<core::DeviceRecord> replaced = std::move(at->second);
  at->second = std::move(record);
  return replaced;
}

core::DeviceRecord* find_device(core::DeviceTable& table, const std::string& id) {
  auto found = table.find(id);
  return found == table.end() ? nullptr : &found->second;
}

const core::DeviceRecord* find_device(const core::DeviceTable& table, const std::string& id) {
  auto found = table.find(id);
  return found == table.end() ? nullptr : &found->second;
}

bool device_known(const core::DeviceTable& table, const std::string& id) {
  return table.contains(id);
}

void notify_consoles(core::EventBroadcast& events, protocol::ConsoleEvent event) {
  core::broadcast_to_consoles(events, std::move(event));
}

protocol::DeviceInfo cap_device_info(protocol::DeviceInfo device) {
  auto cap = [](std::string& text) { text = std::string(protocol::truncate_chars(text, kDeviceTextChars)); };
  cap(device.hostname);
  cap(device.os);
  cap(device.agent_version);
  if (device.mac) cap(*device.mac);
  if (device.hardware) device.hardware = protocol::clean_hardware(*device.hardware);
  return device;
}

}  // namespace lab::hub::pcs
