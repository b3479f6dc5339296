#pragma once

// Records of the agent protocol that the hub keeps beyond one message: the
// hardware a PC reports and the DeviceInfo with which an agent introduces
// its PC (in its hello on "/agent" and in its pairing start). Both describe
// themselves for the JSON codec (describe.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/describe.hpp"

namespace lab::protocol {

// The agent protocol's version, spoken by the hub and every agent.
inline constexpr std::uint16_t kAgentProtocol = 1;

// Maker, model and serial number of a student PC as its agent reports them.
// The reader skips unknown keys and refuses a repeated key or a missing
// `maker` or `model`; `serial` absent or null is none and is written as null.
struct Hardware {
  std::string maker;
  std::string model;
  std::optional<std::string> serial;
  static constexpr std::string_view kName = "Hardware";
  static constexpr auto members() {
    return std::tuple{required("maker", &Hardware::maker), required("model", &Hardware::model),
                      optional("serial", &Hardware::serial)};
  }
  bool operator==(const Hardware&) const = default;
};

// A PC as its agent describes it. `id` is the device id (valid_device_id,
// validation.hpp, is the hub's check of it); `mac` is the network card's
// address as six lower-case hex pairs joined by ":", none when the agent
// found none; `hardware` is none when unknown. `mac` and `hardware` may be
// absent or null; the writer writes all six members, none as null.
struct DeviceInfo {
  std::string id;
  std::string hostname;
  std::string os;
  std::string agent_version;
  std::optional<std::string> mac;
  std::optional<Hardware> hardware;
  static constexpr std::string_view kName = "DeviceInfo";
  static constexpr auto members() {
    return std::tuple{required("id", &DeviceInfo::id),   required("hostname", &DeviceInfo::hostname),
                      required("os", &DeviceInfo::os),   required("agent_version", &DeviceInfo::agent_version),
                      optional("mac", &DeviceInfo::mac), optional("hardware", &DeviceInfo::hardware)};
  }
  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace lab::protocol
