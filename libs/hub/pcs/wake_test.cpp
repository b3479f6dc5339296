// Wake-on-LAN in-process, with the packets caught on a UDP socket at
// 127.0.0.1 set as the hub's wake target.
#include "hub/pcs/wake.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "hub/assembly/hub_state.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/udp_catcher.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::pcs {
namespace {

namespace asio = boost::asio;
using hub::testing::TestHub;

class Wake : public ::testing::Test {
 protected:
  void pc(const std::string& id, protocol::Presence presence, std::optional<std::string> mac) {
    core::DeviceRecord record;
    record.pc_view = protocol::new_device_record(
        protocol::DeviceInfo{.id = id, .hostname = "host-" + id, .os = "Linux", .agent_version = "0.1.10"}, 1);
    record.pc_view.presence = presence;
    record.mac = std::move(mac);
    hub_.state().devices.write([&](core::DeviceTable& table) { table.insert_or_assign(id, std::move(record)); });
  }

  protocol::CommandResult wake(std::vector<std::string> targets, core::WakeTarget target) {
    auto& state = hub_.state();
    const WakeParts parts{.devices = state.devices, .audit = state.audit, .pool = hub_.pool(), .target = target};
    return asio::co_spawn(hub_.executor(), wake_pcs(parts, "Ann (teacher)", "w1", std::move(targets)), asio::use_future)
        .get();
  }

  std::vector<protocol::AuditEntry> audit_rows() {
    return hub_.state().audit.read(100, 0, std::nullopt, std::nullopt).entries;
  }

  TestHub hub_;
  hub::testing::UdpCatcher catcher_;
  core::WakeTarget target() const { return {.address = "127.0.0.1", .port = catcher_.port()}; }
};

std::string packet_for(const MacAddress& mac) {
  const MagicPacket packet = magic_packet(mac);
  return std::string(packet.begin(), packet.end());
}

TEST(MagicPacket, SixTimesFfThenTheAddressSixteenTimes) {
  const std::string packet = packet_for({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
  std::string want(6, '\xFF');
  for (int k = 0; k < 16; ++k) want += std::string("\x00\x11\x22\x33\x44\x55", 6);
  EXPECT_EQ(packet.size(), 102u);
  EXPECT_EQ(packet, want);
}

TEST(MacAddress, ReadsTheFormsAgentsReport) {
  const MacAddress mac{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  struct Case {
    const char* text;
    std::optional<MacAddress> want;
  };
  const Case kCases[] = {
      {"00:11:22:aa:bb:cc", mac},
      {"00-11-22-AA-BB-CC", mac},
      {"00:11-22:Aa-bB:cc", mac},
      {" 00:11:22:aa:bb:cc\t", mac},
      {"00:11:22:aa:bb", std::nullopt},
      {"00:11:22:aa:bb:cc:dd", std::nullopt},
      {"0:11:22:aa:bb:cc", std::nullopt},
      {"00:11:22:aa:bb:cg", std::nullopt},
      {"00:11:22:aa:bb:", std::nullopt},
      {"001122aabbcc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_mac(c.text), c.want);
  }
}

TEST_F(Wake, NoTargetsWakesEveryOfflinePcWithAnAddress) {
  pc("PC-01", protocol::Presence::offline, "00:11:22:33:44:55");
  pc("PC-02", protocol::Presence::offline, std::nullopt);
  pc("PC-03", protocol::Presence::online, "00:11:22:33:44:66");
  const auto result = wake({}, target());
  EXPECT_EQ(result, (protocol::CommandResult{.request_id = "w1", .action = "wake", .sent = 1, .ok = 1}));
  EXPECT_EQ(catcher_.caught(), std::vector<std::string>{packet_for({0x00, 0x11, 0x22, 0x33, 0x44, 0x55})});
  const auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "wake");
  EXPECT_EQ(rows[0].targets, "All offline PCs");
  EXPECT_EQ(rows[0].detail, std::nullopt);
}

TEST_F(Wake, NamedTargetsAreRefusedPcByPc) {
  pc("PC-01", protocol::Presence::offline, "00-11-22-33-44-55");
  pc("PC-02", protocol::Presence::offline, "00:11:22:33:44");
  pc("PC-03", protocol::Presence::online, "00:11:22:33:44:66");
  const auto result = wake({"PC-03", "PC-01", "PC-99", "PC-01", "PC-02"}, target());
  EXPECT_EQ(result.sent, 4u);
  EXPECT_EQ(result.ok, 1u);
  EXPECT_EQ(result.failed, (std::vector<protocol::CommandFailure>{
                               {.device_id = "PC-03", .error = "PC is already on"},
                               {.device_id = "PC-99", .error = "unknown PC"},
                               {.device_id = "PC-02", .error = "network card address not known yet"},
                           }));
  EXPECT_EQ(catcher_.caught().size(), 1u);
  EXPECT_EQ(audit_rows().at(0).targets, "host-PC-03, host-PC-01, PC-99, host-PC-01, host-PC-02");
}

TEST_F(Wake, ASendTheSystemRefusesIsReportedForEachPc) {
  pc("PC-01", protocol::Presence::offline, "00:11:22:33:44:55");
  pc("PC-02", protocol::Presence::missing, "00:11:22:33:44:66");
  // Linux refuses a datagram to port 0.
  const auto result = wake({}, core::WakeTarget{.address = "127.0.0.1", .port = 0});
  EXPECT_EQ(result.sent, 2u);
  EXPECT_EQ(result.ok, 0u);
  EXPECT_EQ(result.failed, (std::vector<protocol::CommandFailure>{
                               {.device_id = "PC-01", .error = "could not send: Invalid argument"},
                               {.device_id = "PC-02", .error = "could not send: Invalid argument"},
                           }));
  EXPECT_EQ(audit_rows().at(0).ok, 0u);
}

}  // namespace
}  // namespace lab::hub::pcs
