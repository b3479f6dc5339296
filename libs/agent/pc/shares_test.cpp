/*
 * Checks the whole path of a file share on a student PC: judging the offer, fetching the bytes
 * from the hub, and handing the stored share to a student app. The fixture runs an io_context on
 * its own thread, with a scripted hub as the other end; a test spawns a coroutine there and blocks
 * on its future. An offer either answers at once with a status or answers nothing, and the outcome
 * of its fetch then comes through the link's result queue. The hand-over tests skip the network
 * and put apps straight into the shared session record, which is read and changed only under its
 * lock.
 */
#include "agent/pc/shares.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/core/credentials.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/scripted_hub.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/update_files.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
using agent::testing::ScriptedPeer;
using hub::testing::sha256_hex;
using namespace std::chrono_literals;

// Pads the number with 'a' on the left to 32 characters, so share_id(12) is thirty 'a's and "12".
// 'a' is a hex digit but no decimal one, so different numbers give different valid ids. The number
// must not be negative, as '-' is not a hex digit.
std::string share_id(int n) {
  std::string id = std::to_string(n);
  return std::string(32 - id.size(), 'a') + id;
}

// Size and checksum are computed from the bytes, so a script that sends the same bytes passes the
// fetch's checks. The bytes themselves are not kept in the offer.
protocol::SharedFile shared(std::string name, const std::string& bytes) {
  return {.name = std::move(name), .size = bytes.size(), .sha256 = sha256_hex(bytes)};
}

// A missing file reads as "", the same as an empty one, so a test that expects "" must also check
// that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using agent::testing::send_binary_messages;

// Members are built in the order they are declared and destroyed in reverse, and the thread runs
// only between the constructor's and the destructor's bodies. A member used by a coroutine is
// therefore alive as long as the thread can touch it.
class SharesTest : public ::testing::Test {
 protected:
  SharesTest() {
    // Started here and not in the member initializer, because the members declared after thread_
    // must exist before a handler can run.
    thread_ = std::thread([this] { io_.run(); });
    auto tls = core::agent_tls_config(hub_.credentials("PC-7"));
    EXPECT_TRUE(tls.has_value());
    link_.current_hub = link::HubLink::CurrentHub{.address = hub_.address(), .tls = std::move(*tls)};
    link_.received_folder = state_ / "received";
    link_.share_results = std::make_shared<link::ShareResults>(io_.get_executor());
    fs::create_directories(*link_.received_folder);
  }
  ~SharesTest() override {
    // Without the guard and with stop(), run() returns even while a fetch still hangs on a silent
    // hub. The join must come before the members are destroyed, since handlers use them.
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Runs a coroutine on the fixture's thread and waits for its value on the test's thread. It must
  // not be called from a handler of io_, which would then wait for itself. An exception in the
  // coroutine is thrown again by get().
  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  // Builds by hand the job for a direct fetch. The folder is the received folder plus the share
  // id, the same place where the files of an accepted offer are expected.
  ShareFetch fetch_of(const std::string& id, std::vector<protocol::SharedFile> files) {
    return ShareFetch{.share_id = id,
                      .from = "Ms Ada",
                      .files = std::move(files),
                      .hub = link_.current_hub->address,
                      .tls = link_.current_hub->tls,
                      .folder = *link_.received_folder / id};
  }
  // Fetches without going through an offer: no link is passed, so the result is returned here and
  // not put on the share_results queue, and the limits can be shortened.
  link::ShareFetchResult fetch(ShareFetch job, ShareLimits limits = {}) {
    return run(fetch_shared_files(std::move(job), pool_, limits));
  }
  // An empty return means there is nothing to tell the hub yet: the fetch has started, or the
  // offer was a repeat. A status means the offer was refused.
  std::optional<am::FilesStatus> offer(hm::Files files) {
    return run(shares_.handle_files_command(link_, std::move(files)));
  }
  // The next result on the link's queue, within 20 s.
  link::ShareFetchResult next_result() {
    // When nothing is received, the failure is recorded and a default result is returned, so the
    // caller's own checks still have a value to look at.
    auto got = run(link_.share_results->receive());
    EXPECT_TRUE(got.has_value());
    return got ? std::move(*got) : link::ShareFetchResult{};
  }

  // Declared first, so it is destroyed last and outlives the members that may still log while they
  // go.
  agent::testing::LogCapture logs_;
  TempFolder state_;
  agent::testing::ScriptedHub hub_;
  asio::io_context io_;
  // Keeps run() from returning while no work is queued, as between two calls of a test. It is
  // optional so that the destructor can release it early.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
  BlockingPool pool_{2};
  ManualClock clock_;
  std::shared_ptr<session::AppSessions> sessions_ = session::new_app_sessions(clock_);
  // Read through the callback given to shares_ at the time of a call, so a test can set it after
  // the fixture is built. Tests that leave it empty have no known console session.
  std::optional<std::uint32_t> desktop_;
  FileShares shares_{sessions_, pool_, [this] { return desktop_; }};
  link::HubLink link_;
};

// Each row is valid apart from what its name says, so the expected text points to one check. The
// rows with two faults show which check comes first.
TEST(OfferCheck, RefusesTheFirstFailedCheckInOrder) {
  // An offer carries no bytes, so only the form of a checksum can be judged here; a sum of other
  // content will do.
  const std::string ok_sum = sha256_hex("x");
  const auto file = [&](std::string name, std::uint64_t size = 1) {
    return protocol::SharedFile{.name = std::move(name), .size = size, .sha256 = ok_sum};
  };
  // All the files get the same name "f", so the accepted row of 20 also shows that equal names in
  // one share are allowed.
  const auto files = [&](std::size_t count, std::uint64_t size) {
    return std::vector<protocol::SharedFile>(count, file("f", size));
  };
  auto all_bytes = files(20, 10'485'760);  // 20 x 10 MiB = 209,715,200
  auto one_more = all_bytes;
  // The total becomes 209,715,201, one over the limit, while the count stays at the allowed 20.
  one_more.back().size += 1;
  const std::string bad_name = "A file name is not allowed. Rename the file and try again.";
  // An empty reason means the offer is accepted.
  struct Case {
    std::string what;
    std::string id;
    std::vector<protocol::SharedFile> files;
    std::optional<std::string> reason;
  };
  // The id with "A" still has 32 characters, so only its case is at fault; a checksum, by
  // contrast, may have upper-case digits. UINT64_MAX + 2 wraps round to 1 in 64 bits, so a plain
  // sum of the sizes would let that row pass. The row "a/b" with UINT64_MAX breaks two rules, and
  // the name's text must win.
  const std::vector<Case> cases = {
      {"an upper-case digit", "A" + share_id(1).substr(1), {file("a")}, "bad share id"},
      {"31 characters", share_id(1).substr(1), {file("a")}, "bad share id"},
      {"no files", share_id(1), {}, "Choose at least one file."},
      {"21 files", share_id(1), files(21, 1), "Send at most 20 files at a time."},
      {"20 files of 200 MiB in all", share_id(1), all_bytes, std::nullopt},
      {"one byte more", share_id(1), one_more, "Send at most 200 MB at a time."},
      {"sizes past 2^64", share_id(1), {file("a", UINT64_MAX), file("b", 2)}, "Send at most 200 MB at a time."},
      {"a name of 120 characters", share_id(1), {file(std::string(120, 'n'))}, std::nullopt},
      {"a name of 121 characters", share_id(1), {file(std::string(121, 'n'))}, bad_name},
      {"spaces only", share_id(1), {file("   ")}, bad_name},
      {".", share_id(1), {file(".")}, bad_name},
      {"..", share_id(1), {file("..")}, bad_name},
      {"a slash", share_id(1), {file("a/b")}, bad_name},
      {"a backslash", share_id(1), {file("a\\b")}, bad_name},
      {"a tab", share_id(1), {file("a\tb")}, bad_name},
      {"a device name", share_id(1), {file("CON.txt")}, bad_name},
      {"a colon", share_id(1), {file("a:b")}, bad_name},
      {"a trailing dot", share_id(1), {file("x.")}, bad_name},
      {"a bad name before a bad size", share_id(1), {file("a/b", UINT64_MAX)}, bad_name},
      {"an upper-case checksum",
       share_id(1),
       {{.name = "a", .size = 1, .sha256 = "ABCDEF" + ok_sum.substr(6)}},
       std::nullopt},
      {"a checksum of 63 characters",
       share_id(1),
       {{.name = "a", .size = 1, .sha256 = ok_sum.substr(1)}},
       "bad file checksum"},
      {"a checksum that is not hex",
       share_id(1),
       {{.name = "a", .size = 1, .sha256 = "g" + ok_sum.substr(1)}},
       "bad file checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_files_offer(hm::Files{.share_id = c.id, .from = "T", .files = c.files}), c.reason);
  }
}

// A refusal must leave no id in fetching_shares, because a corrected offer with the same id would
// otherwise be ignored as a repeat.
TEST_F(SharesTest, ARefusedOfferIsLoggedAndAnsweredFailed) {
  auto answer = offer(hm::Files{.share_id = share_id(1), .from = "T", .files = {}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (am::FilesStatus{.share_id = share_id(1),
                                      .status = protocol::DeliveryStatus::failed,
                                      .error = "Choose at least one file."}));
  EXPECT_EQ(logs_.count("files refused: Choose at least one file. share=" + share_id(1)), 1U);
  EXPECT_TRUE(link_.fetching_shares.empty());
}

// Here the answer alone carries the reason, unlike a refusal by the offer's checks, which is
// logged too.
TEST_F(SharesTest, WithoutAHubTheOfferFailsWithoutALogLine) {
  link_.current_hub.reset();
  auto answer = offer(hm::Files{.share_id = share_id(1), .from = "T", .files = {shared("a", "abc")}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, protocol::DeliveryStatus::failed);
  EXPECT_EQ(answer->error, "not connected to the hub");
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(SharesTest, WithoutAStateFolderNothingIsMadeAnywhere) {
  link_.received_folder.reset();
  const auto temp = fs::temp_directory_path();
  // Counts the entries of the system's temp folder, where a fallback folder would show up as one
  // more. Counting uses up the iterator, so the second count needs a new one.
  const auto before = std::distance(fs::directory_iterator(temp), fs::directory_iterator());
  auto answer = offer(hm::Files{.share_id = share_id(1), .from = "T", .files = {shared("a", "abc")}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, "cannot keep the files: no state folder");
  // No connection was made, so the refusal comes before the download and not after it.
  EXPECT_EQ(hub_.connections(), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), before);
}

TEST_F(SharesTest, AnAcceptedOfferIsFetchedAndReportedOnTheLinksQueue) {
  const std::string a(5000, 'a');
  const std::string c = "ccc";
  auto upper = shared("c.txt", c);
  // The offer's checksum is in upper case, so the comparison with the computed one must ignore
  // case. The cast to unsigned char is needed because toupper is undefined for negative values.
  for (auto& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The 5000 bytes come as messages of 4000 and 1000, then the 3 bytes of the last file. The empty
  // file gets no message of its own, so the fetch has to step past it unaided.
  hub_.set_download_script(send_binary_messages({a.substr(0, 4000), a.substr(4000), c}));
  const std::string from(600, 'T');
  auto answer = offer(
      hm::Files{.share_id = share_id(2), .from = from, .files = {shared("empty", ""), shared("a.bin", a), upper}});
  EXPECT_FALSE(answer);
  EXPECT_TRUE(link_.fetching_shares.contains(share_id(2)));
  EXPECT_EQ(logs_.count("the teacher sends files; fetching them share=" + share_id(2) + " files=3"), 1U);

  auto result = next_result();
  EXPECT_EQ(result.share_id, share_id(2));
  // The outcome is either the files or an error text. The text streamed into the assertion is
  // evaluated only when it fails, which is when the variant holds the string.
  auto* fetched = std::get_if<link::FetchedFiles>(&result.outcome);
  ASSERT_TRUE(fetched) << std::get<std::string>(result.outcome);
  // The sender's name of 600 characters is cut to 500; it does not cause a refusal.
  EXPECT_EQ(fetched->from, std::string(500, 'T'));
  EXPECT_EQ(fetched->files, (std::vector<protocol::FileOffer>{{"empty", 0}, {"a.bin", 5000}, {"c.txt", 3}}));
  const fs::path folder = state_ / "received" / share_id(2);
  EXPECT_EQ(fetched->folder, folder);
  // Index-named files, the empty one made too.
  EXPECT_TRUE(fs::is_regular_file(folder / "0"));
  EXPECT_EQ(read_file(folder / "0"), "");
  EXPECT_EQ(read_file(folder / "1"), a);
  EXPECT_EQ(read_file(folder / "2"), c);
  // Exactly three entries, so the fetch leaves no partial or helper files in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// Each script breaks the transfer in one way, and the error text tells which check noticed it.
TEST_F(SharesTest, EachWayTheHubMisbehavesEndsTheFetchWithItsText) {
  const std::string one(100, '1');
  const std::string two(50, '2');
  const std::vector<protocol::SharedFile> offered = {shared("one.txt", one), shared("two.txt", two)};
  std::string damaged = one;
  // The length stays 100, so only the checksum can reveal the change.
  damaged[42] = 'x';
  struct Case {
    std::string what;
    agent::testing::ScriptedHub::Script script;
    std::string error;
    // Only the deadline deletes the share's folder; the other failures leave it. The flag also
    // picks the short time limit below.
    bool folder_stays = true;
  };
  // In the second row 90 bytes leave 10 missing from one.txt, and the next message brings 11: a
  // message may hold part of a file but never run into the next one. With false the hub falls
  // silent after its messages and does not close, so only the deadline can end that fetch.
  const std::vector<Case> cases = {
      {"a message after the last file", send_binary_messages({one, two, "z"}), "the hub sent more than the files"},
      {"a message across two files", send_binary_messages({one.substr(0, 90), one.substr(90) + two.substr(0, 1)}),
       "the hub sent more than a file's size"},
      {"a close after the first file", send_binary_messages({one}), "the files stopped arriving"},
      {"one changed byte", send_binary_messages({damaged, two}), "one.txt arrived damaged"},
      {"nothing until the deadline", send_binary_messages({one}, false), "the files took too long to arrive", false},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hub_.set_download_script(c.script);
    // A new id for each row, 11 to 15, so the folder check cannot see what an earlier row left
    // behind.
    const std::string id = share_id(++n);
    // The rows the hub ends itself get 20 s, so a slow machine does not turn them into timeouts;
    // the silent row waits only 500 ms.
    auto result = fetch(fetch_of(id, offered), ShareLimits{.fetch = c.folder_stays ? 20s : 500ms});
    ASSERT_TRUE(std::holds_alternative<std::string>(result.outcome));
    EXPECT_EQ(std::get<std::string>(result.outcome), c.error);
    EXPECT_EQ(fs::exists(*link_.received_folder / id), c.folder_stays);
  }
}

// The link's target holds a file "0", the very name the fetch gives its first file. Writing
// through the link would replace "keep me".
TEST_F(SharesTest, AFetchNeverFollowsALinkPlantedAsTheSharesFolder) {
  TempFolder elsewhere;
  { std::ofstream(elsewhere / "0") << "keep me"; }
  const std::string id = share_id(3);
  fs::create_directory_symlink(elsewhere.path(), *link_.received_folder / id);
  hub_.set_download_script(send_binary_messages({"new"}));
  auto result = fetch(fetch_of(id, {shared("a", "new")}));
  ASSERT_TRUE(std::holds_alternative<link::FetchedFiles>(result.outcome));
  EXPECT_EQ(read_file(elsewhere / "0"), "keep me");
  // The link itself is gone and a real folder stands in its place.
  EXPECT_FALSE(fs::is_symlink(*link_.received_folder / id));
  EXPECT_EQ(read_file(*link_.received_folder / id / "0"), "new");

  // And the deadline's delete removes a link, not what it points to.
  fs::remove_all(*link_.received_folder / id);
  // The path had to be cleared first, since creating a link throws when something already exists
  // there.
  fs::create_directory_symlink(elsewhere.path(), *link_.received_folder / id);
  hub_.set_download_script(send_binary_messages({}, false));
  auto late = fetch(fetch_of(id, {shared("a", "new")}), ShareLimits{.fetch = 300ms});
  EXPECT_EQ(std::get<std::string>(late.outcome), "the files took too long to arrive");
  EXPECT_EQ(read_file(elsewhere / "0"), "keep me");
}

// A repeat counts as known while the share is being fetched and also while it waits for a student.
// In both states it is logged and gets no answer, and the hub sees no second connection.
TEST_F(SharesTest, TheSameOfferTwiceIsFetchedOnceAndAnsweredOnce) {
  hub_.set_download_script(send_binary_messages({"abc"}));
  const hm::Files files{.share_id = share_id(4), .from = "T", .files = {shared("a", "abc")}};
  EXPECT_FALSE(offer(files));
  EXPECT_FALSE(offer(files));
  EXPECT_EQ(logs_.count("files already on this PC; offer ignored share=" + share_id(4)), 1U);
  auto result = next_result();
  EXPECT_TRUE(std::holds_alternative<link::FetchedFiles>(result.outcome));
  EXPECT_EQ(hub_.connections(), 1);

  // Waiting for a student, it is still on this PC.
  link_.fetching_shares.erase(share_id(4));
  // With no app registered the share moves to the waiting list and no error is set, so the id is
  // still known although it has just left fetching_shares.
  EXPECT_FALSE(shares_.offer_fetched_share(share_id(4), std::get<link::FetchedFiles>(result.outcome))->error);
  EXPECT_FALSE(offer(files));
  EXPECT_EQ(logs_.count("files already on this PC; offer ignored share=" + share_id(4)), 2U);
  EXPECT_EQ(hub_.connections(), 1);
}

// The limit of 16 covers fetching and waiting shares together, so both lists must be counted.
TEST_F(SharesTest, SixteenSharesWaitAtMostFetchingOrFetched) {
  hub_.set_download_script(send_binary_messages({}, false));  // every fetch hangs
  const std::string bound = "16 shares are already waiting on this PC for a student; send the files again later";
  for (int k = 0; k < 16; ++k) {
    EXPECT_FALSE(offer(hm::Files{.share_id = share_id(100 + k), .from = "T", .files = {shared("a", "a")}}));
  }
  auto refused = offer(hm::Files{.share_id = share_id(200), .from = "T", .files = {shared("a", "a")}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, bound);
  EXPECT_EQ(logs_.count("files refused: " + bound + " share=" + share_id(200)), 1U);

  // Waiting shares count the same as fetching ones.
  link_.fetching_shares.clear();
  {
    // The lock is held only inside this block. The offer below runs on the other thread and has to
    // count pending_shares under the same lock, so holding it longer would block both.
    auto record = sessions_->lock();
    for (int k = 0; k < 15; ++k) record->pending_shares.push_back({.share_id = share_id(300 + k)});
  }
  // 15 waiting and 1 fetching make 16; neither list reaches the limit alone.
  link_.fetching_shares.insert(share_id(400));
  auto also = offer(hm::Files{.share_id = share_id(201), .from = "T", .files = {shared("a", "a")}});
  ASSERT_TRUE(also);
  EXPECT_EQ(also->error, bound);
}

// A registered app of the record, with its share queue.
struct FakeApp {
  std::uint64_t id;
  // The reading end of the app's queue, held by the test so it can look at what was handed over.
  QueueReceiver<session::PendingShare> shares;
};

// Adds student apps to the session record without a real connection, and calls the hand-over
// directly with a share that is already on disk.
class HandOverTest : public SharesTest {
 protected:
  // A capacity of 1 lets a test fill the share queue with a single message.
  FakeApp add_app(std::uint32_t session_id, bool files, std::size_t capacity = session::kShareQueueSize) {
    auto [frames, frames_in] = new_bounded_queue<session::Frame>(Bell(io_.get_executor()), 4);
    auto [sender, receiver] = new_bounded_queue<session::PendingShare>(Bell(io_.get_executor()), capacity);
    // Nobody reads the frames, but their receiver is kept so that it outlives this function.
    kept_frames_.push_back(std::move(frames_in));
    // Taking the next id and inserting the app happen under one lock, so the id cannot be given
    // out twice.
    auto record = sessions_->lock();
    const std::uint64_t id = record->next_app_id++;
    record->apps.emplace(id, session::AppLink{.info = {.session_id = session_id, .files = files},
                                              .frames = frames,
                                              .share_queue = sender,
                                              .on_drop = [] {}});
    return FakeApp{id, std::move(receiver)};
  }
  // Makes a real folder with one file in it, so that a test can see whether the hand-over keeps or
  // deletes it.
  link::FetchedFiles fetched(const std::string& id) {
    const fs::path folder = *link_.received_folder / id;
    fs::create_directories(folder);
    { std::ofstream(folder / "0") << "x"; }
    return {.from = "T", .files = {{"a", 1}}, .folder = folder};
  }
  std::vector<QueueReceiver<session::Frame>> kept_frames_;
};

TEST_F(HandOverTest, NoAppKeepsTheShareWaiting) {
  auto status = shares_.offer_fetched_share(share_id(5), fetched(share_id(5)));
  ASSERT_TRUE(status);
  // The comparison covers the whole status, so it also shows that waiting carries no error.
  EXPECT_EQ(*status, (am::FilesStatus{.share_id = share_id(5), .status = protocol::DeliveryStatus::waiting}));
  EXPECT_EQ(logs_.count("nobody logged in; the files wait for the next student share=" + share_id(5)), 1U);
  auto record = sessions_->lock();
  ASSERT_EQ(record->pending_shares.size(), 1U);
  EXPECT_EQ(record->pending_shares.front().share_id, share_id(5));
  EXPECT_TRUE(fs::exists(record->pending_shares.front().folder));
}

// Both apps take files, so only the session number can decide. The empty answer means the share
// was handed over, and handed_shares records to which app.
TEST_F(HandOverTest, AnAppOfTheConsoleSessionGetsTheShare) {
  auto console = add_app(2, true);
  auto other = add_app(3, true);
  desktop_ = 2;
  EXPECT_FALSE(shares_.offer_fetched_share(share_id(6), fetched(share_id(6))));
  auto taken = console.shares.try_receive();
  ASSERT_EQ(taken.kind, QueueReceiver<session::PendingShare>::Kind::message);
  EXPECT_EQ(taken.message->share_id, share_id(6));
  EXPECT_EQ(other.shares.try_receive().kind, QueueReceiver<session::PendingShare>::Kind::empty);
  EXPECT_EQ(sessions_->lock()->handed_shares.at(share_id(6)).app, console.id);
}

// A share that cannot be handed over while an app is present fails at once and does not wait for
// the next student, so its files would be of no further use.
TEST_F(HandOverTest, ABusyOrTooOldAppFailsTheShareAndDeletesItsFolder) {
  struct Case {
    std::string what;
    bool files;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a full share queue", true, "the student app is busy; send the files again"},
      {"no app takes files", false, "The student app on this PC is too old to receive files."},
  };
  int n = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves one app per row, so the app of the row before cannot take the share.
    sessions_->lock()->apps.clear();
    auto app = add_app(2, c.files, 1);
    if (c.files) {
      // Fills the only place in the queue. try_send returns an error when it fails, so no value
      // means the message went in.
      EXPECT_FALSE(sessions_->lock()->apps.at(app.id).share_queue.try_send({}).has_value());
    }
    const std::string id = share_id(++n);
    auto files = fetched(id);
    // Passed as a copy, because the folder's path is needed again below.
    auto status = shares_.offer_fetched_share(id, files);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, protocol::DeliveryStatus::failed);
    EXPECT_EQ(status->error, c.error);
    EXPECT_FALSE(fs::exists(files.folder));
    EXPECT_TRUE(sessions_->lock()->pending_shares.empty());
  }
}

}  // namespace
}  // namespace lab::agent::pc
