// seatwarden pairs with the real tutorbay on loopback while an admin's
// console (the console test client) approves or declines it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "agent/program/device_id.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/seatwarden_process.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "platform/host.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
namespace pr = protocol;
using namespace std::chrono_literals;
using hub::testing::ConsoleClient;
using hub::testing::Seatwarden;
using hub::testing::Tutorbay;

// An unreadable file reads as the text "<missing>", so comparing it with real content fails with a
// visible value instead of dereferencing an empty result.
std::string read_text(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : "<missing>";
}

class SeatwardenPairing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    admin_ = ConsoleClient::connect("127.0.0.1", hub_.console_port());
    auto setup = admin_->setup("Ann", "246810");
    ASSERT_TRUE(setup && setup->ok) << hub_.log();
    admin_->drain();
  }

  std::string hub_address() const { return "127.0.0.1:" + std::to_string(hub_.agent_port()); }

  // Reads admin_'s events in slices of 100 ms for 20 s at most. Events that are not wanted are
  // consumed and lost, so the calls must follow the order in which the hub sends its views: first
  // the code, then the waiting PC.
  std::optional<pr::PairingView> pairing_event(const std::function<bool(const pr::PairingView&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      auto event = admin_->next(100ms);
      if (!event) continue;
      if (auto* pairing = std::get_if<pr::ev::Pairing>(&*event); pairing && wanted(pairing->pairing)) {
        return pairing->pairing;
      }
    }
    return std::nullopt;
  }
  std::string open_window() {
    auto opening = admin_->request_done(pr::msg::OpenPairing{.request_id = admin_->request_id()});
    EXPECT_TRUE(opening && opening->ok);
    auto view = pairing_event([](const pr::PairingView& v) { return v.code.has_value(); });
    return view && view->code ? *view->code : "<none>";
  }
  // The pairing id of this machine once it waits, listed under its host name.
  std::string waiting_id() {
    const auto host = platform::host_name().value_or("unknown");
    auto view = pairing_event([&](const pr::PairingView& v) {
      return std::ranges::any_of(v.waiting, [&](const auto& pc) { return pc.hostname == host; });
    });
    if (!view) return "<not waiting>";
    // The find cannot miss: pairing_event returned this view only because it lists the host.
    return std::ranges::find(view->waiting, host, &pr::PairingRequestView::hostname)->id;
  }

  Tutorbay hub_{TUTORBAY_PATH};
  std::unique_ptr<ConsoleClient> admin_;
  TempFolder root_{"seatwarden-pairing"};
};

// Two processes share one root. The first run starts unpaired and keeps waiting while the second
// does the pairing, so the first can learn of it only through what the second saves.
TEST_F(SeatwardenPairing, AnApprovedPcSavesItsCredentialsAndTheWaitingRunGoesOn) {
  const auto state = root_ / "var/lib/ploven-lab/state";
  Seatwarden waiting(SEATWARDEN_PATH, {.arguments = {"--hub", hub_address()}, .root = root_.path()});
  ASSERT_TRUE(waiting.wait_for_log("this PC is not paired with a lab yet")) << waiting.err();

  const std::string code = open_window();
  Seatwarden pairing(SEATWARDEN_PATH, {.arguments = {"pair", code, "--hub", hub_address()}, .root = root_.path()});
  // The pair command must still be running here, since its request is what the admin approves; its
  // exit is awaited only after the approval.
  const std::string id = waiting_id();
  auto approved = admin_->request_done(pr::msg::ApprovePairing{.request_id = admin_->request_id(), .pairing_id = id});
  ASSERT_TRUE(approved && approved->ok);
  EXPECT_EQ(pairing.wait_exit(), 0) << pairing.err();
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(pairing.out().ends_with("Paired. This PC now appears in the lab within a few seconds.\n"))
      << pairing.out();

  EXPECT_EQ(read_text(state / "lab-ca.crt"), read_text(hub_.hub_dir() / "ca.crt"));
  struct stat key {};
  ASSERT_EQ(::stat((state / "agent.key").c_str(), &key), 0);
  // The mask drops the file type bits, so 0100600 becomes 0600: the owner alone may read and write
  // the key.
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  const auto device_id = read_text(state / "device-id");
  // The certificate is issued to the id in the device-id file, so the two files must belong
  // together.
  EXPECT_EQ(agent::program::certificate_common_name(read_text(state / "agent.crt")), device_id);

  EXPECT_TRUE(waiting.wait_for_log("paired; connecting to the lab", 3s + 1s)) << waiting.err();
  // Counted from the end of the pair command, so the waiting run has 4 s in all to notice the new
  // files.
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 4s);
  // Sent once the run has gone on to connect; from then on a stop is logged as "stopping" and
  // still ends with status 0.
  waiting.signal(SIGTERM);
  EXPECT_EQ(waiting.wait_exit(10s), 0);
  EXPECT_NE(waiting.err().find("stopping"), std::string::npos);
}

TEST_F(SeatwardenPairing, ADeclinedPcSavesNothing) {
  const std::string code = open_window();
  Seatwarden pairing(SEATWARDEN_PATH, {.arguments = {"pair", code, "--hub", hub_address()}, .root = root_.path()});
  const std::string id = waiting_id();
  // The admin's own request succeeds; the refusal shows in the pair command, which ends with
  // status 1 and the reason as its last line.
  auto rejecting = admin_->request_done(pr::msg::RejectPairing{.request_id = admin_->request_id(), .pairing_id = id});
  ASSERT_TRUE(rejecting && rejecting->ok);
  EXPECT_EQ(pairing.wait_exit(), 1);
  EXPECT_TRUE(pairing.err().ends_with("Error: A lab admin declined this PC.\n")) << pairing.err();
  for (const char* name : {"lab-ca.crt", "agent.crt", "agent.key"}) {
    EXPECT_FALSE(fs::exists(root_ / "var/lib/ploven-lab/state" / name)) << name;
  }
}

}  // namespace
}  // namespace lab::e2e
