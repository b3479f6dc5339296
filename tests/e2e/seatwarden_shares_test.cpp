// Files a teacher shares reach a student app through the real seatwarden:
// the real tutorbay, a console signed in as the first admin, seatwarden
// paired with it and running under a temporary root, and a scripted app on
// seatwarden's session socket standing in for the student app.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/testing/scripted_app.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/seatwarden_process.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "protocol/session_frame.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
namespace pr = protocol;
using agent::testing::ScriptedApp;
using hub::testing::ConsoleClient;
using hub::testing::Seatwarden;
using hub::testing::Tutorbay;
using namespace std::chrono_literals;

// The limit for one wait, not for a whole test; each next_status or wait_for_file_frames call gets
// the full time again.
constexpr std::chrono::seconds kStep{30};

// Gives 32 hex digits, padded with zeros: share_id(1) is 26 zeros and then 5a0001. Different
// numbers give different ids, so the events of one share are not taken for those of another.
std::string share_id(int n) {
  return fmt::format("{:032x}", 0x5a0000 + n);
}

// Byte k is seed + 13k + k/509, cut to 8 bits. The 13k part alone repeats every 256 bytes and
// would make all full pieces alike; k/509 shifts them. 262,144 bytes further on it has grown by
// 515 or 516, which is 3 or 4 modulo 256, so swapped or repeated pieces show up in the comparison.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(seed + k * 13 + k / 509);
  return bytes;
}

class SeatwardenShares : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    admin_ = ConsoleClient::connect("127.0.0.1", hub_.console_port());
    ASSERT_TRUE(admin_);
    auto signed_in = admin_->setup("Ann", "246810", "Room 7");
    ASSERT_TRUE(signed_in && signed_in->ok) << hub_.log();
    // Pairs under the same root as the normal run started below, which therefore finds the
    // credentials and the device id already in its state folder.
    ASSERT_TRUE(hub::testing::pair_seatwarden(SEATWARDEN_PATH, *admin_, hub_address(), root_.path()).has_value());
    auto id = files::read_file(root_.path() / "var/lib/ploven-lab/state/device-id");
    ASSERT_TRUE(id.has_value());
    device_id_ = *id;
    admin_->drain();
    agent_ = std::make_unique<Seatwarden>(
        SEATWARDEN_PATH, hub::testing::SeatwardenOptions{
                             .arguments = hub::testing::normal_run_arguments(hub_address(), 1), .root = root_.path()});
    // The tests begin only when the hub shows this PC as online, so a share that waits does so for
    // want of a student app and not of a connected PC.
    ASSERT_TRUE(admin_->device_event(
        device_id_, [](const pr::DeviceView& d) { return d.presence == pr::Presence::online; }, kStep))
        << agent_->err();
  }
  // Runs after the test body, whose apps are gone by then. Without the work guard and after
  // stop(), run() returns and the thread can be joined; destroying a std::thread that is still
  // joinable would end the whole test program.
  void TearDown() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::string hub_address() const { return "127.0.0.1:" + std::to_string(hub_.agent_port()); }
  fs::path received() const { return root_.path() / "var/lib/ploven-lab/state/received"; }

  // A scripted app past its hello (status and capture frames in).
  std::unique_ptr<ScriptedApp> app(bool files = true) {
    auto hello = ScriptedApp::full_hello();
    hello.files = files;
    auto connected = ScriptedApp::connect(io_.get_executor(), (root_.path() / "run/ploven-lab/session.sock").string());
    EXPECT_TRUE(connected) << connected.error().describe();
    // An ASSERT cannot be used in a function that returns a value, so a failed connection is
    // recorded by the EXPECT above and handed to the caller as null.
    if (!connected) return nullptr;
    EXPECT_TRUE((*connected)->say_hello(hello));
    EXPECT_TRUE((*connected)->wait_for_frames(2));
    return std::move(*connected);
  }
  // Takes the app over and returns when the agent has logged its leaving, so that the next app
  // does not meet a session the agent still counts as open. The count is taken before the close,
  // so the line of an earlier app does not end the wait. It gives up after 300 looks of 20 ms,
  // about 6 s, without failing the test.
  void leave(std::unique_ptr<ScriptedApp> app) {
    const std::size_t before = count_in_log("student app left");
    app->close();
    for (int k = 0; k < 300 && count_in_log("student app left") == before; ++k) std::this_thread::sleep_for(20ms);
  }
  // Works on one copy of the log, so lines written meanwhile do not matter. Matches do not
  // overlap, and `text` must not be empty, or the search would never move on.
  std::size_t count_in_log(const std::string& text) const {
    const std::string log = agent_->err();
    std::size_t found = 0;
    for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++found;
    return found;
  }

  // Shares `contents` with this PC and uploads them.
  void share(const std::string& id, const std::vector<std::string>& contents) {
    std::vector<pr::FileOffer> offers;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      // A file's place in `contents` is its index everywhere: in the offer, in the upload and in
      // the pieces the app gets.
      offers.push_back({.name = "file" + std::to_string(i) + ".bin", .size = contents[i].size()});
    }
    auto done = admin_->request_done(pr::msg::ShareFiles{
        .request_id = admin_->request_id(), .share_id = id, .targets = {device_id_}, .files = offers});
    ASSERT_TRUE(done && done->ok) << (done && done->error ? *done->error : "no answer");
    for (std::size_t i = 0; i < contents.size(); ++i) {
      // An empty file has no bytes to upload; the offer with its size is all the hub gets. A
      // failed ASSERT in here leaves share() only, not the test that called it.
      if (!contents[i].empty()) {
        ASSERT_TRUE(admin_->send_file(id, static_cast<std::uint16_t>(i), contents[i]));
      }
    }
  }
  // This PC's state in the next share event for `id` whose status `wanted`
  // accepts.
  std::optional<pr::ShareTarget> next_status(const std::string& id, pr::DeliveryStatus wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kStep;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each wait gets only the time left, so a stream of other events cannot stretch the limit.
      // Events passed over are lost: ask for the statuses of a share in the order they come.
      auto event = admin_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!event) return std::nullopt;
      auto* shared = std::get_if<pr::ev::Share>(&*event);
      if (!shared || shared->share.id != id) continue;
      for (const auto& target : shared->share.targets) {
        if (target.device_id == device_id_ && target.status == wanted) return target;
      }
    }
    return std::nullopt;
  }

  // The frames of file shares an app received (status frames may come
  // between them).
  static std::vector<ScriptedApp::Received> file_frames(const ScriptedApp& app) {
    std::vector<ScriptedApp::Received> frames;
    for (auto& frame : app.received()) {
      // The message is tested before it is looked into, as a frame may carry none; file pieces are
      // known by their kind instead.
      const bool listing = frame.message && std::holds_alternative<pr::to_session::Files>(*frame.message);
      if (listing || frame.kind == pr::SessionFrameKind::file_piece) frames.push_back(std::move(frame));
    }
    return frames;
  }
  // Frames arrive on the io thread, hence the polling. `count` is the total since the app
  // connected, not the number of new frames, and more than that is accepted too.
  static bool wait_for_file_frames(const ScriptedApp& app, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kStep;
    while (file_frames(app).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Checks what `app` got for a share, from its file frame `first` on: the
  // listing, then each non-empty file in pieces of 262,144 bytes at most.
  static void expect_passed(const ScriptedApp& app, std::size_t first, const std::string& id,
                            const std::vector<std::string>& contents) {
    const auto frames = file_frames(app);
    ASSERT_GT(frames.size(), first);
    ASSERT_TRUE(frames[first].message);
    const auto* listing = std::get_if<pr::to_session::Files>(&*frames[first].message);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->share_id, id);
    // The name SetUp gave the admin, who is the one sharing.
    EXPECT_EQ(listing->from, "Ann");
    ASSERT_EQ(listing->files.size(), contents.size());
    std::size_t at = first + 1;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      EXPECT_EQ(listing->files[i].size, contents[i].size());
      std::string got;
      // Takes pieces until the file is complete or the frames run out, so a lost piece ends in a
      // failed comparison and not in a read past the end. `at` runs on from file to file, which
      // also checks that the files come one after another.
      while (got.size() < contents[i].size() && at < frames.size()) {
        auto piece = pr::read_file_piece(frames[at].payload);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->index, i);
        // A piece must be full unless it is the last of its file. For 600,000 bytes that means
        // 262,144, then 262,144, then the remaining 75,712.
        EXPECT_EQ(piece->data.size(), std::min<std::size_t>(262'144, contents[i].size() - got.size()));
        got += piece->data;
        ++at;
      }
      // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both contents, up to
      // hundreds of kilobytes, on a failure.
      EXPECT_TRUE(got == contents[i]) << "file " << i;
    }
  }
  // One frame for the listing and each file's size divided by the piece size, rounded up.
  // {"hello"} gives 1 + 1 = 2; a file of 262,144 bytes adds 1, one of 600,000 adds 3 and an empty
  // one adds 0.
  static std::size_t frames_for(const std::vector<std::string>& contents) {
    std::size_t n = 1;
    for (const auto& c : contents) n += (c.size() + 262'143) / 262'144;
    return n;
  }

  // The order of the members matters. agent_ comes after root_, so the process object goes before
  // the folder it runs in. thread_ comes last because it starts at once and uses io_, and without
  // work_ already in place run() could return before any app connects.
  Tutorbay hub_{TUTORBAY_PATH};
  std::unique_ptr<ConsoleClient> admin_;
  TempFolder root_{"seatwarden-shares"};
  std::string device_id_;
  std::unique_ptr<Seatwarden> agent_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
};

TEST_F(SeatwardenShares, ThreeFilesReachTheAppInPiecesAndAreReportedDelivered) {
  auto student = app();
  ASSERT_TRUE(student);
  const std::string id = share_id(1);
  // Sizes at the edges of the splitting: one file that fills a piece exactly and one that needs
  // two full pieces and a rest.
  const std::vector<std::string> contents = {"", pattern(262'144, 'a'), pattern(600'000, 'b')};
  share(id, contents);

  // The listing and four pieces: one for the 262,144 bytes and three for the 600,000.
  ASSERT_TRUE(wait_for_file_frames(*student, 1 + 4)) << agent_->err();
  expect_passed(*student, 0, id, contents);
  const auto frames = file_frames(*student);
  std::vector<std::size_t> sizes;
  // A piece's frame is 2 bytes longer than the file data it carries; frame 0 is the listing and is
  // left out.
  for (std::size_t k = 1; k < frames.size(); ++k) sizes.push_back(frames[k].size - 2);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{262'144, 262'144, 262'144, 75'712}));

  // The hub reports the share as delivered on the app's word that it saved the files, not when the
  // last piece has been passed on.
  ASSERT_TRUE(student->send(pr::from_session::FilesSaved{.share_id = id, .error = std::nullopt}));
  auto delivered = next_status(id, pr::DeliveryStatus::delivered);
  ASSERT_TRUE(delivered) << agent_->err();
  EXPECT_EQ(delivered->error, std::nullopt);
  // Once delivered, the agent's own copy of the share is gone from the state folder.
  EXPECT_FALSE(fs::exists(received() / id));
}

TEST_F(SeatwardenShares, WaitingTooOldAndTheAppsOwnError) {
  // Nobody signed in: the share waits, and the next app with files gets it.
  const std::string waiting = share_id(2);
  const std::vector<std::string> one = {"hello"};
  share(waiting, one);
  // Must be seen before the app connects; otherwise the share might go straight to the app and the
  // waiting would not be tested.
  ASSERT_TRUE(next_status(waiting, pr::DeliveryStatus::waiting)) << agent_->err();
  auto student = app();
  ASSERT_TRUE(wait_for_file_frames(*student, frames_for(one)));
  expect_passed(*student, 0, waiting, one);
  ASSERT_TRUE(student->send(pr::from_session::FilesSaved{.share_id = waiting, .error = std::nullopt}));
  ASSERT_TRUE(next_status(waiting, pr::DeliveryStatus::delivered)) << agent_->err();

  // The app's own error.
  const std::string full = share_id(3);
  share(full, one);
  // The same app still holds the two frames of the first share, so four are awaited and the check
  // starts at frame 2.
  ASSERT_TRUE(wait_for_file_frames(*student, 2 * frames_for(one)));
  expect_passed(*student, frames_for(one), full, one);
  ASSERT_TRUE(student->send(pr::from_session::FilesSaved{.share_id = full, .error = "disk full"}));
  auto failed = next_status(full, pr::DeliveryStatus::failed);
  ASSERT_TRUE(failed) << agent_->err();
  // The app's text reaches the console unchanged as the reason for the failure.
  EXPECT_EQ(failed->error, "disk full");
  // The first app has to be gone before the old one comes, since it could take the next share
  // itself.
  leave(std::move(student));

  // An app whose hello did not say files.
  auto old = app(false);
  const std::string too_old = share_id(4);
  share(too_old, one);
  // Unlike a PC with nobody signed in, an app that cannot take files makes the share fail instead
  // of wait.
  auto refused = next_status(too_old, pr::DeliveryStatus::failed);
  ASSERT_TRUE(refused) << agent_->err();
  EXPECT_EQ(refused->error, "The student app on this PC is too old to receive files.");
  EXPECT_FALSE(fs::exists(received() / too_old));
}

TEST_F(SeatwardenShares, SixteenSharesWaitAndTheSeventeenthIsRefused) {
  for (int k = 0; k < 16; ++k) {
    share(share_id(100 + k), {"x"});
    // Waiting for each one fixes the order of the shares and makes sure that all 16 are held
    // before the next is sent.
    ASSERT_TRUE(next_status(share_id(100 + k), pr::DeliveryStatus::waiting)) << k << agent_->err();
  }
  share(share_id(200), {"x"});
  auto refused = next_status(share_id(200), pr::DeliveryStatus::failed);
  ASSERT_TRUE(refused) << agent_->err();
  EXPECT_EQ(refused->error, "16 shares are already waiting on this PC for a student; send the files again later");

  auto student = app();
  // Each share of one byte takes two frames, a listing and a piece, so 32 in all.
  ASSERT_TRUE(wait_for_file_frames(*student, 16 * 2)) << agent_->err();
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    // Share k starts at frame 2k, the last one at frame 30: the shares must come out in the order
    // they were made.
    expect_passed(*student, 2 * static_cast<std::size_t>(k), share_id(100 + k), {"x"});
  }
}

}  // namespace
}  // namespace lab::e2e
