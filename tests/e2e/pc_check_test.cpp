// A paired seatwarden as the hub and the PC check see it: the hub learns the
// PC's network card and hardware from its hello, and `doctor`, run beside
// the normal run (its LAN look-up in a namespace of the test's), shows the
// pairing, the running agent and its socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "agent/pc/pc_facts.hpp"
#include "base/files.hpp"
#include "hub/store/database.hpp"
#include "mdns/testing/netns.hpp"
#include "paired_pc.hpp"
#include "platform/network.hpp"
#include "security/fingerprint.hpp"
#include "security/pem.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> text_of(const fs::path& db_path, const std::string& sql) {
  auto db = hub::store::Database::open(db_path.string());
  if (!db) return std::nullopt;
  auto stmt = hub::store::Statement::prepare(*db, sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

class PcCheck : public PairedPc {};

TEST_F(PcCheck, TheHubLearnsTheCardAndTheHardware) {
  auto agent = run();
  auto online = device_event([](const protocol::DeviceView& d) { return d.presence == protocol::Presence::online; });
  ASSERT_TRUE(online.has_value()) << agent->err();

  // What this machine's /sys shows: its firmware tables (none on most CI
  // machines) and its Ethernet and Wi-Fi cards.
  const bool firmware = fs::exists("/sys/class/dmi/id");
  if (firmware) {
    EXPECT_EQ(online->hardware, agent::pc::read_hardware_info());
  } else {
    EXPECT_EQ(online->hardware, std::nullopt);
  }
  std::vector<std::string> cards;
  for (const auto& adapter : platform::list_network_adapters()) {
    if (adapter.kind != platform::AdapterKind::other && adapter.mac.size() == 17 && adapter.mac != "00:00:00:00:00:00")
      cards.push_back(adapter.mac);
  }
  const auto stored = text_of(hub_->hub_dir() / "hub.db",
                              "SELECT mac FROM devices WHERE mac IS NOT NULL AND id = '" + device_id_ + "'");
  if (cards.empty()) {
    EXPECT_EQ(stored, std::nullopt);
  } else {
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(std::ranges::find(cards, *stored), cards.end()) << *stored;
  }
}

TEST_F(PcCheck, DoctorSeesThePairingAndTheRunningAgent) {
  LAB_REQUIRE_NAMESPACES(false);
  auto agent = run();
  ASSERT_TRUE(agent->wait_for_log("joined lab")) << agent->err();
  for (int i = 0; i < 250 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(20ms);

  auto made = mdns::testing::NetNamespace::create();
  ASSERT_TRUE(made.has_value());
  std::optional<int> status;
  std::string text;
  (*made)->run([&] {
    ASSERT_TRUE(mdns::testing::in_private_namespace());
    hub::testing::Seatwarden doctor(SEATWARDEN_PATH, {.arguments = {"doctor"}, .root = root_.path()});
    status = doctor.wait_exit(60s);
    text = doctor.out();
  });
  EXPECT_EQ(status, 0);

  auto ca = files::read_file(state() / "lab-ca.crt");
  ASSERT_TRUE(ca.has_value());
  auto der = security::cert_der_from_pem(*ca);
  ASSERT_TRUE(der.has_value());
  const std::string rows[] = {
      "\n  Paired          yes (lab fingerprint " + security::fingerprint_display(security::fingerprint(*der)) + ")\n",
      "\n  Stopping the agentadministrators only\n",
      "\n  App socket      " + socket().string() + " (ready)\n",
  };
  for (const auto& row : rows) EXPECT_NE(text.find(row), std::string::npos) << row << "\nin:\n" << text;
  EXPECT_TRUE(text.starts_with("PLOVEN Lab: PC check (seatwarden 0.1.10)\n")) << text;
}

}  // namespace
}  // namespace lab::e2e
