// File shares through the real tutorbay: a console's request and upload
// frames, test agents that take the offer, fetch "/share/{id}" and report,
// the share events every console follows, and the audit row.
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/text.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "protocol/validation.hpp"

namespace lab::e2e {
namespace {

using protocol::now_ms;

namespace pr = protocol;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
using hub::testing::AgentIdentity;
using hub::testing::BlockingAgent;
using hub::testing::ConsoleClient;
using hub::testing::test_hello;
using hub::testing::TestLab;
using hub::testing::Tutorbay;
using hub::testing::TutorbayOptions;
using namespace std::chrono_literals;

// Follows a share through a real hub: a console announces files and uploads their bytes in pieces,
// the hub stages them on disk and offers them to online PCs, and a test agent downloads them and
// reports back. The share is done when its targets have settled, which brings one audit row and
// removes the staged folder. The fixture's waiting helpers read a console's or an agent's queue in
// order and throw away what they skip, so tests must wait for things in the order in which they
// happen.
constexpr std::size_t kPiece = 262'144;
constexpr const char* kPin = "246810";
constexpr const char* kUnfinished = "The files did not finish uploading.";
// How long a wait for the hub's next step may take. A PC's departure, an
// upload's end and a settled share each pass through the hub's blocking pool
// and its disk (a staged file flushed, last-seen saved, an audit row
// written), behind whatever else the pool and the disk are busy with; on a
// machine under heavy load with the sanitizers that can take longer than
// the 5 s and 10 s these waits once had. Waits that expect nothing keep
// their own short spans.
constexpr std::chrono::seconds kHubStep{30};

// Worked out here from the test's own bytes, so the digests in the hub's offer are checked against
// an independent result.
std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> sum{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum.data());
  return text::hex_encode(sum);
}

// Pads to 32 hex digits: share_id(1) is 26 zeros followed by abc001. Different numbers in one test
// give different shares.
std::string share_id(int n) {
  return fmt::format("{:032x}", 0xabc000 + n);
}

class FileShares : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    ASSERT_TRUE(hub_.serving()) << hub_.log();
    auto lab = TestLab::from_data_folder(hub_.hub_dir());
    ASSERT_TRUE(lab.has_value()) << lab.error().describe();
    lab_.emplace(std::move(*lab));
    console_ = ConsoleClient::connect("127.0.0.1", hub_.console_port());
    // Setup also logs this console in as Ann, so it can share files at once. The drain removes the
    // login sequence ahead of the waits for share events.
    auto setup = console_->setup("Ann", kPin, "Room 4");
    ASSERT_TRUE(setup && setup->ok) << hub_.log();
    console_->drain();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(hub_.agent_port()); }

  AgentIdentity enrolled(const std::string& device_id) {
    auto identity = lab_->identity(device_id);
    EXPECT_TRUE(identity.has_value());
    auto added = hub::testing::enrol(hub_.hub_dir(), *identity, now_ms());
    EXPECT_TRUE(added.has_value()) << added.error().describe();
    return std::move(*identity);
  }

  // A PC online with these agent features; the console sees it come.
  std::unique_ptr<BlockingAgent> online(const AgentIdentity& identity,
                                        std::vector<std::string> features = pr::agent_features()) {
    // A failed connection gives nullptr after recording the failure.
    auto agent = BlockingAgent::connect(address(), "/agent", identity);
    if (!agent) {
      ADD_FAILURE() << agent.error().error.describe();
      return nullptr;
    }
    auto welcome = (*agent)->say_hello(test_hello(identity.device_id, std::move(features)));
    EXPECT_TRUE(welcome.has_value()) << welcome.error().describe();
    // The agent having its welcome doesn't mean that the console knows of the PC yet. Waiting for
    // the device event settles that before a test shares files, and it uses up the events that
    // came before it.
    EXPECT_TRUE(next_event_where(*console_, [&](const pr::ConsoleEvent& event) {
      auto* device = std::get_if<pr::ev::Device>(&event);
      return device && device->device.id == identity.device_id;
    }));
    return std::move(*agent);
  }

  // Logs in as the same admin and is drained, so what it reads afterwards is what the hub sends to
  // consoles that did not start the share.
  std::unique_ptr<ConsoleClient> second_console() {
    auto console = ConsoleClient::connect("127.0.0.1", hub_.console_port());
    auto login = console->login("Ann", kPin);
    EXPECT_TRUE(login && login->ok);
    console->drain();
    return console;
  }

  // Events that don't match are dropped for good. Waiting for a late event first would lose the
  // earlier ones.
  static bool next_event_where(ConsoleClient& console, const std::function<bool(const pr::ConsoleEvent&)>& wanted,
                               std::chrono::milliseconds limit = kHubStep) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each wait gets only the time left until the deadline, so a stream of unwanted events
      // cannot stretch the limit.
      auto event = console.next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!event) return false;
      if (wanted(*event)) return true;
    }
    return false;
  }

  // The next share event for `id` that satisfies `wanted`.
  static std::optional<pr::ShareView> next_share(ConsoleClient& console, const std::string& id,
                                                 const std::function<bool(const pr::ShareView&)>& wanted,
                                                 std::chrono::milliseconds limit = kHubStep) {
    // Filled from inside the predicate, which next_event_where calls while this function is still
    // running. It stays empty when the time runs out.
    std::optional<pr::ShareView> found;
    next_event_where(
        console,
        [&](const pr::ConsoleEvent& event) {
          auto* share = std::get_if<pr::ev::Share>(&event);
          // The id is compared first, so `wanted` is never asked about another share.
          if (!share || share->share.id != id || !wanted(share->share)) return false;
          found = share->share;
          return true;
        },
        limit);
    return found;
  }
  // Passes over the views sent while the share is still under way and returns the settled one.
  static std::optional<pr::ShareView> next_done(ConsoleClient& console, const std::string& id) {
    return next_share(console, id, [](const pr::ShareView& view) { return view.done; });
  }

  // No targets means all online PCs, which the audit row of the first test spells out.
  std::optional<pr::ev::Done> share_files(ConsoleClient& console, const std::string& id,
                                          std::vector<pr::FileOffer> files, std::vector<std::string> targets = {}) {
    return console.request_done(pr::msg::ShareFiles{
        .request_id = console.request_id(), .share_id = id, .targets = std::move(targets), .files = std::move(files)});
  }

  // The next `files` offer to `agent`, skipping other hub messages.
  static std::optional<hm::Files> next_offer(BlockingAgent& agent, std::chrono::milliseconds limit = kHubStep) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = agent.receive_message(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!message) return std::nullopt;
      // The offer is copied out, because `message` ends with this turn of the loop.
      if (auto* files = std::get_if<hm::Files>(&*message)) return *files;
    }
    return std::nullopt;
  }

  // Uses console_, so it can't be called once a test has closed that console. Without a proper
  // answer it gives no rows.
  std::vector<pr::AuditEntry> share_rows() {
    auto page =
        console_->request(pr::msg::Audit{.request_id = console_->request_id(), .limit = 100, .action = "share_files"});
    if (!page || !std::holds_alternative<pr::ev::Audit>(*page)) return {};
    return std::get<pr::ev::Audit>(*page).entries;
  }

  // True once the hub's log holds `text` (within 5 s).
  bool logged(std::string_view text, std::size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = hub_.log();
      std::size_t seen = 0;
      for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
      if (seen >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Where the hub keeps a share's files while they are needed. Tests check that it is gone after
  // the share ends.
  std::filesystem::path staged(const std::string& id) const { return hub_.hub_dir() / "shares" / id; }

  // Sets the log level of the hub's share code to debug, as logged() looks for lines in this
  // output.
  Tutorbay hub_{TUTORBAY_PATH, TutorbayOptions{.env = {{"LAB_LOG", "info,lab_hub::shares=debug"}}}};
  std::optional<TestLab> lab_;
  std::unique_ptr<ConsoleClient> console_;
};

TEST_F(FileShares, FilesReachEveryOnlinePcThatTakesThem) {
  const AgentIdentity a = enrolled("PC-A");
  const AgentIdentity b = enrolled("PC-B");
  auto agent_a = online(a);
  // This PC doesn't name the feature for receiving files, so its target fails as soon as the share
  // is accepted.
  auto agent_b = online(b, {"power_countdown"});
  ASSERT_TRUE(agent_a && agent_b);
  // Connected before the share starts, so it can follow the share to its end.
  auto watcher = second_console();

  const std::string id = share_id(1);
  // One file fills a piece exactly, and the next is a single byte longer, so it needs a second
  // piece of one byte. Its different last letter shows up if that byte is lost or misplaced.
  const std::string one(kPiece, 'o');
  std::string two(kPiece + 1, 't');
  two.back() = 'z';
  auto done = share_files(*console_, id, {{"empty", 0}, {"one", one.size()}, {"two", two.size()}});
  ASSERT_TRUE(done && done->ok) << (done && done->error ? *done->error : "no answer");
  // Takes the first event about this share, which shows its state before any bytes have been
  // uploaded.
  auto accepted = next_share(*console_, id, [](const pr::ShareView&) { return true; });
  ASSERT_TRUE(accepted.has_value());
  EXPECT_FALSE(accepted->uploaded);
  EXPECT_FALSE(accepted->done);
  EXPECT_EQ(accepted->by, "Ann");
  const std::vector<pr::ShareTarget> targets{{.device_id = "PC-A", .status = pr::DeliveryStatus::sending},
                                             {.device_id = "PC-B",
                                              .status = pr::DeliveryStatus::failed,
                                              .error = "This PC needs a newer PLOVEN Lab to receive files."}};
  EXPECT_EQ(accepted->targets, targets);

  // Nothing is sent for index 0: the empty file is complete without a piece.
  ASSERT_TRUE(console_->send_file(id, 1, one));
  ASSERT_TRUE(console_->send_file(id, 2, two));
  // The offer carries a digest of each file's content, so the uploads have to be in before it can
  // be made.
  auto offer = next_offer(*agent_a);
  ASSERT_TRUE(offer.has_value()) << hub_.log();
  EXPECT_EQ(offer->share_id, id);
  EXPECT_EQ(offer->from, "Ann");
  const std::vector<pr::SharedFile> files{
      {"empty", 0, sha256_hex("")}, {"one", one.size(), sha256_hex(one)}, {"two", two.size(), sha256_hex(two)}};
  EXPECT_EQ(offer->files, files);

  auto fetched = hub::testing::fetch_download_blocking(address(), "/share/" + id, a);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().error.describe();
  // The download keeps the files apart: 262,144 bytes for "one", then 262,144 and 1 for "two".
  // They are not packed together across the border, and the empty file adds no frame.
  EXPECT_EQ(fetched->sizes, (std::vector<std::size_t>{kPiece, kPiece, 1}));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts of half a megabyte on a
  // failure.
  EXPECT_TRUE(fetched->bytes == one + two);
  EXPECT_TRUE(fetched->close_frame);

  // The download alone doesn't settle the share. The agent's report does.
  ASSERT_TRUE(agent_a->send(am::FilesStatus{.share_id = id, .status = pr::DeliveryStatus::delivered}).has_value());
  for (ConsoleClient* console : {console_.get(), watcher.get()}) {
    auto settled = next_done(*console, id);
    ASSERT_TRUE(settled.has_value());
    EXPECT_TRUE(settled->uploaded);
    EXPECT_EQ(settled->targets[0].status, pr::DeliveryStatus::delivered);
    EXPECT_EQ(settled->targets[0].error, std::nullopt);
  }
  const auto rows = share_rows();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].actor, "Ann (admin)");
  EXPECT_EQ(rows[0].targets, "All online PCs");
  // `sent` counts both targets, including PC-B, which was never able to take the files. `ok`
  // counts PC-A alone.
  EXPECT_EQ(rows[0].sent, 2U);
  EXPECT_EQ(rows[0].ok, 1U);
  // 0 + 262,144 + 262,145 bytes are 524,289, shown as 0.5 MB.
  EXPECT_EQ(rows[0].detail, "empty, one, two \u00b7 0.5 MB");
  EXPECT_FALSE(std::filesystem::exists(staged(id)));
  // A PC that has reported delivery is not offered the files again.
  EXPECT_FALSE(next_offer(*agent_a, 300ms).has_value());
}

TEST_F(FileShares, TargetsThatCannotReceive) {
  const std::vector<pr::FileOffer> one{{"a.txt", 1}};
  auto nobody = share_files(*console_, share_id(1), one);
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(nobody->error, "No PC is online to receive the files.");

  const AgentIdentity c = enrolled("PC-C");
  // Destroying the agent closes its connection. The PC stays known to the hub, and the wait below
  // makes sure that it counts as offline before it is used as a target.
  online(c).reset();
  ASSERT_TRUE(next_event_where(*console_, [](const pr::ConsoleEvent& event) {
    auto* device = std::get_if<pr::ev::Device>(&event);
    return device && device->device.id == "PC-C" && device->device.presence == pr::Presence::offline;
  }));
  auto agent_b = online(enrolled("PC-B"), {});
  // When no target can receive, the request itself is refused, with the reason that would
  // otherwise stand at the PC.
  auto old_only = share_files(*console_, share_id(2), one, {"PC-B"});
  ASSERT_TRUE(old_only.has_value());
  EXPECT_EQ(old_only->error, "This PC needs a newer PLOVEN Lab to receive files.");

  auto agent_a = online(enrolled("PC-A"));
  // One PC that can receive is enough for the share to start. PC-C is kept as a failed target,
  // while PC-X, which was never enrolled, is left out of the list.
  auto done = share_files(*console_, share_id(3), one, {"PC-A", "PC-C", "PC-X"});
  ASSERT_TRUE(done && done->ok);
  auto view = next_share(*console_, share_id(3), [](const pr::ShareView&) { return true; });
  ASSERT_TRUE(view.has_value());
  const std::vector<pr::ShareTarget> targets{
      {.device_id = "PC-A", .status = pr::DeliveryStatus::sending},
      {.device_id = "PC-C", .status = pr::DeliveryStatus::failed, .error = "PC is offline"}};
  EXPECT_EQ(view->targets, targets);
}

TEST_F(FileShares, ABadPieceFailsTheUploadAndOtherConsolesCannotAddPieces) {
  // A PC must be online, or the shares below would be refused before any upload.
  auto agent_a = online(enrolled("PC-A"));
  auto other = second_console();
  struct Case {
    std::string name;
    std::uint16_t index;
    std::string data;
    std::string log;
  };
  // Both rows start with 262,143 of the 262,154 bytes of file 0 uploaded, so 11 are missing. The
  // first row moves on to file 1 too early. The second adds 262,144 bytes where 11 fit.
  const Case cases[] = {
      {"a piece of the next file", 1, "x", "upload failed: piece of file 1 while file 0 uploads"},
      {"past the file's size", 0, std::string(kPiece, 'x'), "upload failed: more bytes than the file's size"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = share_id(++n);
    auto done = share_files(*console_, id, {{"a", kPiece + 10}, {"b", 4}});
    ASSERT_TRUE(done && done->ok);
    // An empty piece is accepted and changes nothing: the upload goes on after it.
    ASSERT_TRUE(console_->send_upload(id, 0, ""));
    ASSERT_TRUE(console_->send_upload(id, 0, std::string(kPiece - 1, 'x')));
    // Another console's piece for the share is dropped; the share goes on.
    ASSERT_TRUE(other->send_upload(id, 0, std::string(11, 'y')));
    // The other console sent exactly the 11 missing bytes. Had they been taken, file 0 would be
    // complete and a piece of file 1 would be in order, so the first row would not fail as
    // expected.
    EXPECT_TRUE(logged("upload for a share this console did not start dropped share=" + id));
    ASSERT_TRUE(console_->send_upload(id, c.index, c.data));
    // Read on the other console, so the failure is seen to reach more than the one that uploaded.
    auto failed = next_done(*other, id);
    ASSERT_TRUE(failed.has_value()) << hub_.log();
    ASSERT_EQ(failed->targets.size(), 1U);
    EXPECT_EQ(failed->targets[0].status, pr::DeliveryStatus::failed);
    EXPECT_EQ(failed->targets[0].error, kUnfinished);
    EXPECT_TRUE(logged(c.log));
    EXPECT_FALSE(std::filesystem::exists(staged(id)));
    // A piece that arrives after the failure is logged and dropped. It doesn't bring the share
    // back.
    ASSERT_TRUE(console_->send_upload(id, 0, "x"));
    EXPECT_TRUE(logged("upload failed: the upload is already complete share=" + id));
  }
  // A failed upload still gets its audit row, one for each of the two shares.
  EXPECT_EQ(share_rows().size(), 2U);
  EXPECT_FALSE(next_offer(*agent_a, 300ms).has_value());
  // The console's connection stayed open all along.
  auto done = share_files(*console_, share_id(9), {{"a", 1}});
  ASSERT_TRUE(done && done->ok);
  // The single byte completes the file, so the offer follows and shows that the failures left the
  // console able to share.
  ASSERT_TRUE(console_->send_upload(share_id(9), 0, "a"));
  EXPECT_TRUE(next_offer(*agent_a).has_value());
}

TEST_F(FileShares, FramesThatDoNotReadAreDroppedAndTheConsoleStays) {
  // Builds a frame of zeros with the upload mark 0x55 and a version byte. The size must be at
  // least 2.
  auto upload = [](std::size_t size, std::uint8_t version) {
    std::string frame(size, '\0');
    frame[0] = 0x55;
    frame[1] = static_cast<char>(version);
    return frame;
  };
  // Width and height are written with the high byte first, at bytes 6 to 9: a width of 2561
  // becomes 0x0A 0x01. The picture starts at byte 10 and needs at least 2 bytes. A first byte of
  // 0xFF is followed by 0xD8, which is how a JPEG begins; any other is followed by 0x50.
  auto slide = [](std::uint16_t width, std::uint16_t height, std::size_t picture, std::uint8_t first) {
    std::string frame(10 + picture, '\0');
    frame[0] = 0x53;
    frame[1] = 1;
    frame[6] = static_cast<char>(width >> 8);
    frame[7] = static_cast<char>(width & 0xFF);
    frame[8] = static_cast<char>(height >> 8);
    frame[9] = static_cast<char>(height & 0xFF);
    frame[10] = static_cast<char>(first);
    frame[11] = static_cast<char>(first == 0xFF ? 0xD8 : 0x50);
    return frame;
  };
  struct Case {
    std::string frame;
    std::string log;
  };
  // Sizes sit just past a limit: 19 bytes are too few where 20 are enough for the version to be
  // read, 262,165 is 20 more than a piece plus one byte, and 1,572,865 is one byte over 1.5 MiB.
  // The empty frame has no first byte to tell its kind and is reported as a slide.
  const Case cases[] = {
      {upload(19, 1), "upload frame dropped: not an upload frame"},
      {upload(20, 2), "upload frame dropped: upload frame version 2 not understood"},
      {upload(262'165, 1), "upload frame dropped: upload piece too large"},
      {"", "bad picture of the teacher's screen dropped: slide frame too short"},
      {slide(0, 480, 100, 0xFF), "bad picture of the teacher's screen dropped: slide of 0\u00d7480 is not allowed"},
      {slide(2561, 480, 100, 0xFF),
       "bad picture of the teacher's screen dropped: slide of 2561\u00d7480 is not allowed"},
      {slide(640, 480, 1'572'865, 0xFF),
       "bad picture of the teacher's screen dropped: slide of 1572865 bytes is too large"},
      {slide(640, 480, 100, 0x89), "bad picture of the teacher's screen dropped: slide is not a JPEG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    ASSERT_TRUE(console_->send_binary(c.frame));
    EXPECT_TRUE(logged(c.log)) << hub_.log();
  }
  EXPECT_EQ(share_rows().size(), 0U);
  // This console is logged in, and a frame that can't be read costs it nothing but the frame.
  // Before login a binary frame closes the connection.
  EXPECT_FALSE(console_->closed_within(100ms));
}

TEST_F(FileShares, ALeavingConsoleFailsItsUnfinishedUploadOnly) {
  const AgentIdentity a = enrolled("PC-A");
  auto agent_a = online(a);
  auto watcher = second_console();
  const std::string uploaded = share_id(1);
  const std::string unfinished = share_id(2);
  ASSERT_TRUE(share_files(*console_, uploaded, {{"a", 3}}).value_or(pr::ev::Done{}).ok);
  ASSERT_TRUE(console_->send_upload(uploaded, 0, "abc"));
  // Waiting for the offer makes sure that the first share is fully uploaded before its console
  // leaves.
  ASSERT_TRUE(next_offer(*agent_a).has_value());
  ASSERT_TRUE(share_files(*console_, unfinished, {{"b", 3}}).value_or(pr::ev::Done{}).ok);
  // One of three bytes, so this upload is still open when the console goes.
  ASSERT_TRUE(console_->send_upload(unfinished, 0, "a"));
  // Closes the connection. From here on the test reads from `watcher`, as console_ is empty.
  console_.reset();

  auto failed = next_done(*watcher, unfinished);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->targets[0].error, kUnfinished);
  EXPECT_FALSE(std::filesystem::exists(staged(unfinished)));

  // The finished upload no longer depends on the console that sent it: the PC can still fetch the
  // bytes and report.
  auto fetched = hub::testing::fetch_download_blocking(address(), "/share/" + uploaded, a);
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->bytes, "abc");
  ASSERT_TRUE(agent_a->send(am::FilesStatus{.share_id = uploaded, .status = pr::DeliveryStatus::delivered}));
  auto delivered = next_done(*watcher, uploaded);
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(delivered->targets[0].status, pr::DeliveryStatus::delivered);
}

TEST_F(FileShares, APcThatDisconnectsFailsAndTheShareSettles) {
  auto agent_a = online(enrolled("PC-A"));
  const std::string id = share_id(1);
  ASSERT_TRUE(share_files(*console_, id, {{"a", 1}}).value_or(pr::ev::Done{}).ok);
  ASSERT_TRUE(console_->send_upload(id, 0, "a"));
  // The agent leaves after it has the offer, so the share is waiting for this PC's report and not
  // for the upload.
  ASSERT_TRUE(next_offer(*agent_a).has_value()) << hub_.log();
  agent_a.reset();
  auto settled = next_done(*console_, id);
  ASSERT_TRUE(settled.has_value()) << hub_.log();
  // The text differs from "PC is offline", which is for a PC that was already gone when the share
  // began.
  EXPECT_EQ(settled->targets[0].error, "PC disconnected");
  const auto rows = share_rows();
  ASSERT_EQ(rows.size(), 1U) << hub_.log();
  // The share settles and is written to the audit log although no PC received the files.
  EXPECT_EQ(rows[0].ok, 0U);
}

TEST_F(FileShares, AtMostFourSharesAreOnTheirWay) {
  auto agent_a = online(enrolled("PC-A"));
  // None of the four has its one byte yet, so all of them are still open when the fifth is asked
  // for.
  for (int n = 1; n <= 4; ++n) ASSERT_TRUE(share_files(*console_, share_id(n), {{"a", 1}}).value_or(pr::ev::Done{}).ok);
  auto fifth = share_files(*console_, share_id(5), {{"a", 1}});
  ASSERT_TRUE(fifth.has_value());
  EXPECT_EQ(fifth->error, "Other files are still on their way. Try again in a moment.");
  ASSERT_TRUE(console_->send_upload(share_id(1), 0, "a"));
  ASSERT_TRUE(next_offer(*agent_a).has_value());
  // "waiting" is not "delivered", yet it settles the target, and with it the share, which frees
  // one of the four places.
  ASSERT_TRUE(agent_a->send(am::FilesStatus{.share_id = share_id(1), .status = pr::DeliveryStatus::waiting}));
  ASSERT_TRUE(next_done(*console_, share_id(1)).has_value());
  // The same id as in the refused request is accepted now, so the refusal did not use it up.
  EXPECT_TRUE(share_files(*console_, share_id(5), {{"a", 1}}).value_or(pr::ev::Done{}).ok);
}

}  // namespace
}  // namespace lab::e2e
