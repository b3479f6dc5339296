// What the hub keeps of the texts a PC sends about itself, and the devices
// table's put and the targets of a request.
#include "hub/pcs/device_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

namespace lab::hub::pcs {
namespace {

TEST(AgentTexts, AreCutAtCharacterBoundaries) {
  const std::string wide(300, 'x');
  const std::string accented = std::string(255, 'a') + "\u00e9\u00e9";  // 255 + 2 characters, 259 bytes
  protocol::DeviceInfo info{.id = "PC-01",
                            .hostname = wide,
                            .os = accented,
                            .agent_version = "0.1.0",
                            .mac = wide,
                            .hardware = protocol::Hardware{.maker = "  Maker  ", .model = "Model 7"}};
  cap_device_info(info);
  EXPECT_EQ(info.hostname, std::string(256, 'x'));
  EXPECT_EQ(info.os, std::string(255, 'a') + "\u00e9");
  EXPECT_EQ(info.agent_version, "0.1.0");
  EXPECT_EQ(info.mac, std::string(256, 'x'));
  ASSERT_TRUE(info.hardware.has_value());
  EXPECT_EQ(info.hardware->maker, "Maker");

  protocol::AgentState state;
  state.user = std::string(1 << 20, 'u');
  state.app = "Editor";
  for (int k = 0; k < 60; ++k) state.blocked.push_back("site" + std::to_string(k) + ".example");
  state.blocked[0] = std::string(252, 'b') + "\u00e9";  // 254 bytes: the last character does not fit
  cap_agent_state(state);
  EXPECT_EQ(text::char_count(*state.user), 256U);
  EXPECT_EQ(state.app, "Editor");
  ASSERT_EQ(state.blocked.size(), 50U);
  EXPECT_EQ(state.blocked[0], std::string(252, 'b'));
  EXPECT_EQ(state.blocked[49], "site49.example");

  std::optional<std::string> note = std::string(70, 'n');
  cap_hand_note(note);
  EXPECT_EQ(note, std::string(64, 'n'));
}

TEST(DevicesTable, PutHandsBackTheRecordItReplaced) {
  core::DeviceTable devices;
  core::DeviceRecord first;
  first.pc_view.hostname = "first";
  EXPECT_FALSE(put_device(devices, "PC-01", first).has_value());
  core::DeviceRecord second;
  second.pc_view.hostname = "second";
  auto replaced = put_device(devices, "PC-01", second);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->pc_view.hostname, "first");
  EXPECT_EQ(find_device(devices, "PC-01")->pc_view.hostname, "second");
  EXPECT_TRUE(device_known(devices, "PC-01"));
  EXPECT_FALSE(device_known(devices, "pc-01"));
  EXPECT_EQ(find_device(devices, "PC-02"), nullptr);
}

TEST(DevicesTable, TargetsAreEachNamedPcOnceOrEveryPickedPc) {
  core::DeviceTable devices;
  for (const char* id : {"PC-03", "PC-01", "PC-02"}) {
    core::DeviceRecord record;
    record.pc_view.hostname = std::string("host-") + id;
    devices.emplace(id, std::move(record));
  }
  struct Case {
    std::string_view name;
    std::vector<std::string> targets;
    std::vector<std::string> taken;
    std::vector<protocol::CommandFailure> refused;
  };
  const Case cases[] = {
      {"no targets: every picked PC, by id", {}, {"PC-01", "PC-03"}, {}},
      {"each target once, in the order given", {"PC-03", "PC-01", "PC-03", "PC-01"}, {"PC-03", "PC-01"}, {}},
      {"unknown and refused PCs in the order given",
       {"PC-09", "PC-02", "PC-01", "PC-09", "pc-01"},
       {"PC-01"},
       {{"PC-09", "unknown PC"}, {"PC-02", "busy"}, {"pc-01", "unknown PC"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> taken;
    // Every PC but PC-02 is picked for all; PC-02 refuses.
    const auto refused = resolve_targets(
        devices, c.targets, [](const core::DeviceRecord& record) { return record.pc_view.hostname != "host-PC-02"; },
        [&](const std::string& id, const core::DeviceRecord& record) -> std::optional<std::string> {
          EXPECT_EQ(record.pc_view.hostname, "host-" + id);
          if (id == "PC-02") return "busy";
          taken.push_back(id);
          return std::nullopt;
        });
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(refused, c.refused);
  }
}

}  // namespace
}  // namespace lab::hub::pcs
