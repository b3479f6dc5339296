#include "hub/shares/upload.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "base/testing/eventually.hpp"
#include "base/testing/log_lines.hpp"
#include "base/text.hpp"
#include "hub/pcs/agent_link.hpp"
#include "hub/shares/share_deadlines.hpp"
#include "hub/shares/share_files.hpp"
#include "hub/testing/accounts_hub.hpp"
#include "hub/watches/lab_watches.hpp"
#include "protocol/upload_frame.hpp"

namespace lab::hub::shares {
namespace {

using hub::testing::AccountsHub;
using lab::testing::LogLines;
using protocol::DeliveryStatus;
using namespace std::chrono_literals;

constexpr std::uint64_t kConsole = 7;

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> sum{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum.data());
  return text::hex_encode(sum);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string share_id(int n) {
  return fmt::format("{:032x}", n);
}

// A hub state with PCs whose queues the test reads.
class Shares : public ::testing::Test {
 protected:
  ShareEnd end() {
    auto& state = *hub.state;
    return ShareEnd{state.shares, state.audit, state.devices, state.events, hub.clock};
  }

  // An online PC with a connection; `files`: its agent takes files.
  void add_pc(const std::string& id, bool files = true) {
    Bell bell(hub.io.get_executor());
    auto [queue, receiver] = pcs::new_agent_queue(bell);
    auto [watch, watch_receiver] = new_cell<pcs::WatchValue>(bell, std::nullopt);
    auto [presenting, presenting_receiver] = new_cell<core::PresentingState>(bell, core::PresentingState{});
    auto link = std::make_shared<pcs::AgentLink>(pcs::AgentLink{
        .link_id = 1, .queue = std::move(queue), .watch = std::move(watch), .presenting = std::move(presenting)});
    link->files = files;
    receivers.emplace(id, std::move(receiver));
    hub.state->devices.write([&](core::DeviceTable& table) {
      auto& record = table[id];
      record.pc_view.id = id;
      record.pc_view.presence = protocol::Presence::online;
      record.link = std::move(link);
    });
  }
  // A PC the hub knows that is not connected.
  void add_offline_pc(const std::string& id) {
    hub.state->devices.write([&](core::DeviceTable& table) { table[id].pc_view.id = id; });
  }

  // The `files` messages queued for `id` so far.
  std::vector<protocol::hub_message::Files> offers(const std::string& id) {
    std::vector<protocol::hub_message::Files> seen;
    for (;;) {
      auto taken = receivers.at(id).try_receive();
      if (taken.kind != pcs::AgentReceiver::Kind::message) return seen;
      if (auto* files = std::get_if<protocol::hub_message::Files>(&*taken.message)) seen.push_back(*files);
    }
  }

  std::optional<std::string> share(const std::string& id, std::vector<protocol::FileOffer> files,
                                   std::vector<std::string> targets = {}, std::uint64_t console = kConsole) {
    const protocol::msg::ShareFiles request{
        .request_id = "r", .share_id = id, .targets = std::move(targets), .files = std::move(files)};
    return handle_share_files(end(), console, "ann", "ann (teacher)", request);
  }

  void piece(const std::string& id, std::uint16_t index, std::string_view data, std::uint64_t console = kConsole) {
    auto frame = protocol::build_upload_frame(
        id, index, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    ASSERT_TRUE(frame.has_value());
    receive_upload_piece(end(), console, *frame);
  }

  // A copy of the stored share, without its open file.
  std::optional<Share> stored(const std::string& id) {
    return hub.state->shares.with([&](ShareMap& shares) -> std::optional<Share> {
      Share* found = find_share(shares, id);
      if (!found) return std::nullopt;
      Share copy = *found;
      copy.open_file.reset();
      return copy;
    });
  }

  struct Row {
    std::string actor, targets, detail;
    std::uint32_t sent = 0, ok = 0;
  };
  std::vector<Row> share_rows() {
    return hub.state->store
        .with([](store::Database& db) -> Result<std::vector<Row>> {
          LAB_TRY(auto stmt,
                  store::Statement::prepare(
                      db, "SELECT actor, targets, sent, ok, detail FROM audit WHERE action = 'share_files'"));
          std::vector<Row> rows;
          while (stmt.step().value_or(false)) {
            rows.push_back(
                Row{*stmt.text(0), *stmt.text(1), stmt.text(4).value_or(""), *stmt.uint32(2), *stmt.uint32(3)});
          }
          return rows;
        })
        .value();
  }

  // The `share` events broadcast since the last call.
  std::vector<protocol::ShareView> share_events() {
    std::vector<protocol::ShareView> seen;
    for (;;) {
      auto received = hub.events->try_receive();
      if (received.kind != Received<protocol::ConsoleEvent>::Kind::item) return seen;
      if (const auto* event = std::get_if<protocol::ev::Share>(received.item.get())) seen.push_back(event->share);
    }
  }

  std::filesystem::path folder(const std::string& id) { return hub.state->shares.folder() / id; }

  AccountsHub hub;
  std::map<std::string, pcs::AgentReceiver> receivers;
};

TEST(FileNames, AllowsWhatAPcCanSaveSafely) {
  struct Case {
    std::string name;
    bool allowed;
  };
  const Case cases[] = {
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
      {[] {
         std::string name;
         for (int k = 0; k < 120; ++k) name += "\u00e9";
         return name;
       }(),
       true},
      {"report.pdf", true},
      {"CONSOLE.txt", true},
      {"com10.txt", true},
      {" a.txt", true},
      {".hidden", true},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"   ", false},
      {"", false},
      {"a\tb", false},
      {"a\u0085b", false},
      {"a\x7f", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a|b", false},
      {"notes.", false},
      {"notes ", false},
      {"nul", false},
      {"Con.txt", false},
      {"LPT9.tar.gz", false},
      {"com1", false},
      {"aUx.doc", false},
      {"prn.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::debug_quoted(c.name));
    EXPECT_EQ(allowed_file_name(c.name), c.allowed);
  }
}

TEST_F(Shares, RefusesRequestsTheHubCannotServe) {
  add_pc("PC-A");
  const std::vector<protocol::FileOffer> one{{.name = "a.txt", .size = 1}};
  std::vector<protocol::FileOffer> twenty(20, protocol::FileOffer{.name = "f", .size = 1});
  std::vector<protocol::FileOffer> twenty_one(21, protocol::FileOffer{.name = "f", .size = 1});
  const std::vector<protocol::FileOffer> all_bytes{{.name = "a", .size = 209'715'000}, {.name = "b", .size = 200}};
  const std::vector<protocol::FileOffer> one_more{{.name = "a", .size = 209'715'000}, {.name = "b", .size = 201}};
  const std::vector<protocol::FileOffer> overflowing{{.name = "a", .size = UINT64_MAX}, {.name = "b", .size = 2}};
  const std::vector<std::string> too_many(501, "PC-A");
  const std::optional<std::string> ok;
  const std::string cannot = "These files cannot be sent. Try again.";
  struct Case {
    std::string name;
    std::string id;
    std::vector<protocol::FileOffer> files;
    std::vector<std::string> targets;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"20 files", share_id(1), twenty, {}, ok},
      {"21 files", share_id(2), twenty_one, {}, "Send at most 20 files at a time."},
      {"no files", share_id(3), {}, {}, "Choose at least one file."},
      {"200 MiB", share_id(4), all_bytes, {}, ok},
      {"a byte more", share_id(5), one_more, {}, "Send at most 200 MB at a time."},
      {"sizes past 2^64", share_id(6), overflowing, {}, "Send at most 200 MB at a time."},
      {"a bad name",
       share_id(7),
       {{.name = "a/b", .size = 1}},
       {},
       "A file name is not allowed. Rename the file and try again."},
      {"upper-case id", "0123456789ABCDEF0123456789abcdef", one, {}, cannot},
      {"31 digits", std::string(31, 'a'), one, {}, cannot},
      {"not hex", std::string(31, 'a') + "g", one, {}, cannot},
      {"501 targets", share_id(8), one, too_many, cannot},
      {"a target with a space", share_id(9), one, {"a b"}, cannot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(share(c.id, c.files, c.targets), c.answer);
    EXPECT_EQ(stored(c.id).has_value(), !c.answer.has_value());
    EXPECT_EQ(std::filesystem::exists(folder(c.id)), !c.answer.has_value());
    hub.state->shares.with([](ShareMap& shares) { shares.clear(); });
  }
  ASSERT_FALSE(share(share_id(10), one).has_value());
  EXPECT_EQ(share(share_id(10), one), cannot);
}

TEST_F(Shares, PicksTheTargetsAndRefusesWhenNoneCanReceive) {
  const std::vector<protocol::FileOffer> one{{.name = "a.txt", .size = 1}};
  EXPECT_EQ(share(share_id(1), one), "No PC is online to receive the files.");
  add_pc("PC-B", false);
  add_offline_pc("PC-C");
  EXPECT_EQ(share(share_id(1), one, {"PC-C", "PC-B"}), "This PC needs a newer PLOVEN Lab to receive files.");
  EXPECT_EQ(share(share_id(1), one, {"PC-C"}), "PC is offline");
  EXPECT_EQ(share(share_id(1), one, {"PC-Z"}), "No PC is online to receive the files.");
  add_pc("PC-A");
  ASSERT_EQ(share(share_id(1), one, {"PC-C", "PC-Z", "PC-A", "PC-A"}), std::nullopt);
  auto views = share_events();
  ASSERT_EQ(views.size(), 1U);
  const std::vector<protocol::ShareTarget> want{
      {.device_id = "PC-A", .status = DeliveryStatus::sending},
      {.device_id = "PC-C", .status = DeliveryStatus::failed, .error = "PC is offline"}};
  EXPECT_EQ(views[0].targets, want);
  EXPECT_FALSE(views[0].uploaded);
  EXPECT_FALSE(views[0].done);
  EXPECT_EQ(stored(share_id(1))->asked_targets, (std::vector<std::string>{"PC-C", "PC-Z", "PC-A", "PC-A"}));
}

TEST_F(Shares, StagesHashesAndOffersTheFiles) {
  add_pc("PC-A");
  const std::string one(262'144, 'x');
  const std::string two = std::string(262'144, 'y') + "z";
  const std::string id = share_id(1);
  ASSERT_EQ(
      share(id,
            {{.name = "empty", .size = 0}, {.name = "one", .size = one.size()}, {.name = "two", .size = two.size()}}),
      std::nullopt);
  // The leading empty file is done at once.
  EXPECT_EQ(stored(id)->current_file, 1U);
  piece(id, 1, "");
  EXPECT_EQ(stored(id)->received, 0U);
  piece(id, 1, one);
  piece(id, 2, two.substr(0, 262'144));
  EXPECT_TRUE(offers("PC-A").empty());
  EXPECT_EQ(read_file(folder(id) / "2"), two.substr(0, 262'144));
  piece(id, 2, two.substr(262'144));

  auto offered = offers("PC-A");
  ASSERT_EQ(offered.size(), 1U);
  EXPECT_EQ(offered[0].share_id, id);
  EXPECT_EQ(offered[0].from, "ann");
  const std::vector<protocol::SharedFile> want{{.name = "empty", .size = 0, .sha256 = sha256_hex("")},
                                               {.name = "one", .size = one.size(), .sha256 = sha256_hex(one)},
                                               {.name = "two", .size = two.size(), .sha256 = sha256_hex(two)}};
  EXPECT_EQ(offered[0].files, want);
  EXPECT_EQ(read_file(folder(id) / "0"), "");
  EXPECT_EQ(read_file(folder(id) / "1"), one);
  EXPECT_EQ(read_file(folder(id) / "2"), two);
  auto share_now = stored(id);
  EXPECT_EQ(share_now->uploaded_at, hub.clock.wall_ms());
  EXPECT_EQ(share_now->file_state, UploadState::closed);
}

TEST_F(Shares, AShareOfEmptyFilesIsOfferedAtOnce) {
  add_pc("PC-A");
  ASSERT_EQ(share(share_id(1), {{.name = "a", .size = 0}, {.name = "b", .size = 0}}), std::nullopt);
  auto offered = offers("PC-A");
  ASSERT_EQ(offered.size(), 1U);
  EXPECT_EQ(offered[0].files[1].sha256, sha256_hex(""));
  auto views = share_events();
  ASSERT_FALSE(views.empty());
  EXPECT_TRUE(views.back().uploaded);
}

TEST_F(Shares, ABadPieceGivesTheUploadUp) {
  struct Case {
    std::string name;
    std::uint16_t index;
    std::string data;
    std::string log;
  };
  const Case cases[] = {
      {"a piece of the next file", 1, "ab", "upload failed: piece of file 1 while file 0 uploads"},
      {"past the file's size", 0, "abcd", "upload failed: more bytes than the file's size"},
  };
  add_pc("PC-A");
  add_pc("PC-B");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines logs;
    const std::string id = share_id(++n);
    ASSERT_EQ(share(id, {{.name = "a", .size = 3}, {.name = "b", .size = 2}}), std::nullopt);
    piece(id, 0, "a");
    piece(id, c.index, c.data);
    EXPECT_EQ(logs.starting(log::Level::warn, c.log).size(), 1U);
    auto failed = stored(id);
    EXPECT_EQ(failed->file_state, UploadState::closed);
    for (const auto& [device, target] : failed->targets) {
      EXPECT_EQ(target.status, DeliveryStatus::failed);
      EXPECT_EQ(target.error, "The files did not finish uploading.");
    }
    EXPECT_FALSE(std::filesystem::exists(folder(id)));
    EXPECT_TRUE(failed->settled_at.has_value());
    const auto events = share_events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().done);

    // Later pieces change nothing.
    const auto settled_at = failed->settled_at;
    hub.clock.advance(5ms);
    piece(id, 0, "bc");
    EXPECT_EQ(logs.starting(log::Level::warn, "upload failed: the upload is already complete").size(), 1U);
    EXPECT_EQ(stored(id)->settled_at, settled_at);
    EXPECT_EQ(stored(id)->uploaded_at, failed->uploaded_at);
    EXPECT_TRUE(share_events().empty());
  }
  const auto rows = share_rows();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].sent, 2U);
  EXPECT_EQ(rows[0].ok, 0U);
  EXPECT_EQ(rows[0].targets, "All online PCs");
  EXPECT_EQ(rows[0].detail, "a, b \u00b7 0.0 MB");
  EXPECT_TRUE(offers("PC-A").empty());
}

TEST_F(Shares, DropsFramesThatAreNotThisConsolesPieces) {
  add_pc("PC-A");
  const std::string id = share_id(1);
  ASSERT_EQ(share(id, {{.name = "a", .size = 4}}), std::nullopt);
  LogLines logs;
  piece(id, 0, "ab", kConsole + 1);
  piece(share_id(2), 0, "ab");
  EXPECT_EQ(logs.starting(log::Level::debug, "upload for a share this console did not start dropped").size(), 2U);
  const std::vector<std::uint8_t> short_frame(19, 0x55);
  receive_upload_piece(end(), kConsole, short_frame);
  std::vector<std::uint8_t> version_two(20, 0);
  version_two[0] = 0x55;
  version_two[1] = 2;
  receive_upload_piece(end(), kConsole, version_two);
  EXPECT_EQ(logs.starting(log::Level::debug, "upload frame dropped: not an upload frame").size(), 1U);
  EXPECT_EQ(logs.starting(log::Level::debug, "upload frame dropped: upload frame version 2 not understood").size(), 1U);
  auto untouched = stored(id);
  EXPECT_EQ(untouched->received, 0U);
  EXPECT_EQ(untouched->file_state, UploadState::none_open);
  EXPECT_FALSE(untouched->uploaded_at.has_value());
  // The share's own console goes on as if nothing came.
  piece(id, 0, "abcd");
  EXPECT_EQ(offers("PC-A").size(), 1U);
}

TEST_F(Shares, AnUploadWithoutPiecesTimesOut) {
  add_pc("PC-A");
  add_pc("PC-B");
  const std::string id = share_id(1);
  ASSERT_EQ(share(id, {{.name = "a", .size = 4}}), std::nullopt);
  piece(id, 0, "ab");
  hub.clock.advance(120'000ms);
  tidy_shares(end(), hub.clock.wall_ms());
  EXPECT_FALSE(stored(id)->uploaded_at.has_value());
  hub.clock.advance(1ms);
  tidy_shares(end(), hub.clock.wall_ms());
  auto given_up = stored(id);
  ASSERT_TRUE(given_up->uploaded_at.has_value());
  EXPECT_EQ(given_up->targets.at("PC-A").error, "The files did not finish uploading.");
  EXPECT_FALSE(std::filesystem::exists(folder(id)));
  const auto rows = share_rows();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].sent, 2U);
  EXPECT_EQ(rows[0].ok, 0U);
}

// The hub's silence watch is what runs the deadlines: its tick gives up a
// stalled upload.
TEST_F(Shares, TheSilenceWatchGivesUpAStalledUpload) {
  add_pc("PC-A");
  const std::string id = share_id(1);
  ASSERT_EQ(share(id, {{.name = "a", .size = 4}}), std::nullopt);
  piece(id, 0, "ab");
  const auto parts = hub.state->silence_parts();
  watches::SilenceWatch watch{.last_prune = hub.clock.wall_ms()};
  hub.clock.advance(120'001ms);
  watches::silence_tick(parts, watch, hub.clock.wall_ms());
  auto given_up = stored(id);
  ASSERT_TRUE(given_up.has_value());
  ASSERT_TRUE(given_up->uploaded_at.has_value());
  EXPECT_EQ(given_up->targets.at("PC-A").error, "The files did not finish uploading.");
}

TEST_F(Shares, APcThatDoesNotAnswerFailsAfterFiveMinutes) {
  add_pc("PC-A");
  add_pc("PC-B");
  const std::string id = share_id(1);
  ASSERT_EQ(share(id, {{.name = "a", .size = 1}}), std::nullopt);
  piece(id, 0, "a");
  hub.state->shares.with([&](ShareMap& shares) {
    find_share(shares, id)->targets.at("PC-B") = ShareTarget{.status = DeliveryStatus::delivered};
  });
  hub.clock.advance(300'000ms);
  tidy_shares(end(), hub.clock.wall_ms());
  EXPECT_EQ(stored(id)->targets.at("PC-A").status, DeliveryStatus::sending);
  // A clock set back fires nothing.
  hub.clock.set_wall_ms(hub.clock.wall_ms() - 1'000'000);
  tidy_shares(end(), hub.clock.wall_ms());
  EXPECT_EQ(stored(id)->targets.at("PC-A").status, DeliveryStatus::sending);
  hub.clock.set_wall_ms(hub.clock.wall_ms() + 1'000'001);
  tidy_shares(end(), hub.clock.wall_ms());
  auto settled = stored(id);
  EXPECT_EQ(settled->targets.at("PC-A").status, DeliveryStatus::failed);
  EXPECT_EQ(settled->targets.at("PC-A").error, "The PC did not answer in time.");
  EXPECT_EQ(settled->targets.at("PC-B").status, DeliveryStatus::delivered);
  const auto rows = share_rows();
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].sent, 2U);
  EXPECT_EQ(rows[0].ok, 1U);
}

// Two tasks settle one share at once (a PC leaves while its offer goes
// out): the one that finds the audit row being written sends nothing, and
// the writer sends the share after its row, so a console that sees the
// share settled finds the row.
TEST_F(Shares, ASettledShareReachesTheConsolesAfterItsAuditRow) {
  add_pc("PC-A");
  const std::string id = share_id(1);
  ASSERT_EQ(share(id, {{.name = "a", .size = 1}}), std::nullopt);
  piece(id, 0, "a");
  hub.state->shares.with([&](ShareMap& shares) {
    find_share(shares, id)->targets.at("PC-A") =
        ShareTarget{.status = DeliveryStatus::failed, .error = "PC disconnected"};
  });
  const auto view = share_view(*stored(id));
  ASSERT_TRUE(view.done);
  (void)share_events();

  // The store stays busy until the second task has been and gone.
  std::promise<void> held;
  std::promise<void> release;
  std::thread store_user([&] {
    hub.state->store.with([&](store::Database&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  std::thread writer([&] { finish_share(end(), id, view); });
  const bool writing = lab::testing::eventually([&] { return stored(id)->audit == ShareAudit::writing; });
  EXPECT_TRUE(writing);
  if (writing) finish_share(end(), id, view);
  EXPECT_TRUE(share_events().empty());
  release.set_value();
  writer.join();
  store_user.join();

  const auto events = share_events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_TRUE(events[0].done);
  EXPECT_EQ(events[0].targets.at(0).error, "PC disconnected");
  EXPECT_EQ(share_rows().size(), 1U);
  EXPECT_EQ(stored(id)->audit, ShareAudit::written);
}

TEST_F(Shares, ASettledShareIsForgottenADayLater) {
  add_pc("PC-A");
  const std::string id = share_id(1);
  ASSERT_EQ(share(id, {{.name = "a", .size = 1}}), std::nullopt);
  piece(id, 0, "a");
  hub.state->shares.with([&](ShareMap& shares) {
    find_share(shares, id)->targets.at("PC-A") = ShareTarget{.status = DeliveryStatus::waiting};
  });
  finish_share(end(), id, share_view(*stored(id)));
  ASSERT_TRUE(stored(id)->settled_at.has_value());
  // A folder left behind goes with the share.
  std::filesystem::create_directories(folder(id));
  hub.clock.advance(86'400'000ms);
  tidy_shares(end(), hub.clock.wall_ms());
  EXPECT_TRUE(stored(id).has_value());
  hub.clock.advance(1ms);
  tidy_shares(end(), hub.clock.wall_ms());
  EXPECT_FALSE(stored(id).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder(id)));
}

TEST_F(Shares, AtMostFourSharesAreUnsettled) {
  add_pc("PC-A");
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(share(share_id(n), {{.name = "a", .size = 1}}), std::nullopt);
  EXPECT_EQ(share(share_id(5), {{.name = "a", .size = 1}}),
            "Other files are still on their way. Try again in a moment.");
  EXPECT_FALSE(std::filesystem::exists(folder(share_id(5))));
  fail_console_uploads(end(), kConsole + 1);
  EXPECT_EQ(share(share_id(5), {{.name = "a", .size = 1}}),
            "Other files are still on their way. Try again in a moment.");
  piece(share_id(1), 0, "x", kConsole);
  hub.state->shares.with([&](ShareMap& shares) {
    find_share(shares, share_id(1))->targets.at("PC-A") = ShareTarget{.status = DeliveryStatus::delivered};
  });
  EXPECT_EQ(share(share_id(5), {{.name = "a", .size = 1}}), std::nullopt);
}

TEST_F(Shares, ALeavingConsoleGivesUpOnlyItsUnfinishedUploads) {
  add_pc("PC-A");
  ASSERT_EQ(share(share_id(1), {{.name = "a", .size = 2}}), std::nullopt);
  ASSERT_EQ(share(share_id(2), {{.name = "a", .size = 2}}), std::nullopt);
  ASSERT_EQ(share(share_id(3), {{.name = "a", .size = 2}}, {}, kConsole + 1), std::nullopt);
  piece(share_id(2), 0, "ab");
  piece(share_id(1), 0, "a");
  fail_console_uploads(end(), kConsole);
  EXPECT_EQ(stored(share_id(1))->targets.at("PC-A").error, "The files did not finish uploading.");
  EXPECT_FALSE(std::filesystem::exists(folder(share_id(1))));
  EXPECT_EQ(stored(share_id(2))->targets.at("PC-A").status, DeliveryStatus::sending);
  EXPECT_TRUE(std::filesystem::exists(folder(share_id(2)) / "0"));
  EXPECT_FALSE(stored(share_id(3))->uploaded_at.has_value());
  EXPECT_EQ(share_rows().size(), 1U);
  // A second departure finds nothing left.
  fail_console_uploads(end(), kConsole);
  EXPECT_EQ(share_rows().size(), 1U);
}

TEST(ShareDetail, NamesFiveFilesAndTheTotal) {
  Share share;
  for (char name = 'a'; name <= 'g'; ++name) share.files.push_back({.name = std::string(1, name), .size = 0});
  share.files[0].size = 3'145'728;
  EXPECT_EQ(share_detail(share), "a, b, c, d, e, \u2026 (+2) \u00b7 3.0 MB");
}

}  // namespace
}  // namespace lab::hub::shares
