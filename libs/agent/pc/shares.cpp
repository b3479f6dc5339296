/*
 * Takes a hub's offer of files from its first check to a student app in two stages joined by the
 * link's results queue. handle_files_command checks the offer, notes the share id in the link's
 * fetching_shares and starts a detached fetch, which posts either the fetched files or an error
 * text to the queue. offer_fetched_share then hands a fetched share to an app, parks it in the
 * session record or gives it up. Within a fetch, disk work and hashing run as pool jobs that are
 * awaited one at a time, so the Receiving state needs no lock. The session record is shared with
 * other code and is touched only under its lock.
 */
#include "agent/pc/shares.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <openssl/evp.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/link/hub_connection.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "protocol/validation.hpp"

namespace lab::agent::pc {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace am = protocol::agent_message;
using namespace asio::experimental::awaitable_operators;

namespace {

const log::Logger kLog{"lab_agent"};
const log::Logger kSessionLog{"lab_agent::session"};

constexpr std::string_view kBadName = "A file name is not allowed. Rename the file and try again.";
constexpr std::string_view kTooLong = "the files took too long to arrive";

// An empty text passes as well, so callers must check the length themselves; the same holds for
// any_case_hex.
bool lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return text::kHexDigits.find(c) != std::string_view::npos; });
}

bool any_case_hex(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

am::FilesStatus failed(std::string share_id, std::string error) {
  return am::FilesStatus{
      .share_id = std::move(share_id), .status = protocol::DeliveryStatus::failed, .error = std::move(error)};
}

// Empties and deletes a share's folder; a link there is removed, never
// followed. Errors are ignored.
void delete_share_folder(const fs::path& folder) {
  // With an error code passed in, remove_all reports a failure through it instead of throwing; a
  // folder that does not exist is not an error.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::string cannot_keep(const std::error_code& error) {
  return "cannot keep the files: " + error.message();
}

// The receiving state of one fetch. Its file and hash belong to whichever
// thread runs the current step; steps never overlap.
struct Receiving {
  std::vector<protocol::SharedFile> files;
  fs::path folder;
  // Runs from 0 to files.size(); reaching the end means every file is closed and its checksum
  // matched.
  std::size_t index = 0;      // the current file
  // Never exceeds the current file's size, because take_bytes refuses a larger message before
  // writing it.
  std::uint64_t written = 0;  // bytes of the current file so far
  // Null between files: it is opened by the first message of a file, or by the closing step when
  // the file is empty.
  std::FILE* file = nullptr;
  EVP_MD_CTX* sha = nullptr;

  Receiving(std::vector<protocol::SharedFile> offered, fs::path share_folder)
      : files(std::move(offered)), folder(std::move(share_folder)), sha(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  }
  // Closes a half-written file on every early return of receive_share, so the file is no longer
  // open when the caller deletes the folder.
  ~Receiving() {
    if (file) std::fclose(file);
    EVP_MD_CTX_free(sha);
  }
  // A copy would close the same file and free the same hash context twice.
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;
};

// Creates the current file for writing (truncated when present).
std::optional<std::string> create_share_file(Receiving& state) {
  const fs::path path = state.folder / std::to_string(state.index);
  state.file = std::fopen(path.c_str(), "wb");
  if (!state.file) return cannot_keep(std::error_code(errno, std::generic_category()));
  return std::nullopt;
}

// Closes and checks every file whose bytes are complete (an empty file is
// made first), as long as there are such files.
std::optional<std::string> close_finished_share_files(Receiving& state) {
  // A loop rather than a single test, because empty files need no message of their own. With sizes
  // 5, 0 and 3, once 5 bytes are in, file 0 is closed, then file 1 is complete at 0 of 0 bytes and
  // is created and closed, and the loop stops at file 2 with 0 of 3.
  while (state.index < state.files.size() && state.written >= state.files[state.index].size) {
    if (!state.file) {
      if (auto error = create_share_file(state)) return error;
    }
    const int flushed = std::fflush(state.file);
    // Saved at once, since the fclose that follows may overwrite errno.
    const int flush_errno = errno;
    const int closed = std::fclose(state.file);
    const int close_errno = errno;
    // Cleared before any return, so that the destructor does not close the file a second time.
    state.file = nullptr;
    if (flushed != 0) return cannot_keep(std::error_code(flush_errno, std::generic_category()));
    if (closed != 0) return cannot_keep(std::error_code(close_errno, std::generic_category()));
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(state.sha, digest.data(), &length);
    const std::string got = protocol::hex_encode(std::span(digest.data(), length));
    const auto& offered = state.files[state.index];
    // The offer may carry the checksum in either letter case, so the comparison ignores case.
    if (!text::equal_ascii_case(got, offered.sha256)) return offered.name + " arrived damaged";
    ++state.index;
    state.written = 0;
    // The finished digest cannot take more data; starting it afresh lets one context serve all the
    // files.
    EVP_DigestInit_ex(state.sha, EVP_sha256(), nullptr);
  }
  return std::nullopt;
}

// One binary message of the hub, checked against the offer, then written
// and hashed.
std::optional<std::string> take_bytes(Receiving& state, const std::string& bytes) {
  if (state.index >= state.files.size()) return "the hub sent more than the files";
  // A message belongs to one file only: with 3 bytes left, a message of 4 is refused rather than
  // split into the next file. The subtraction cannot wrap, since written stays at or below the
  // size.
  if (bytes.size() > state.files[state.index].size - state.written) return "the hub sent more than a file's size";
  if (!state.file) {
    if (auto error = create_share_file(state)) return error;
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), state.file) != bytes.size()) {
    return cannot_keep(std::error_code(errno, std::generic_category()));
  }
  EVP_DigestUpdate(state.sha, bytes.data(), bytes.size());
  state.written += bytes.size();
  return std::nullopt;
}

// The share's folder, made afresh: whatever is there (a leftover, a file,
// a planted link) is removed first without following links.
std::optional<std::string> make_share_folder(const fs::path& folder) {
  std::error_code error;
  // Must come before the creation: create_directories accepts a folder that already exists and
  // would leave old files in it.
  fs::remove_all(folder, error);
  if (error) return cannot_keep(error);
  fs::create_directories(folder, error);
  if (error) return cannot_keep(error);
  return std::nullopt;
}

// A type of its own, so that the caller can tell the deadline, after which the folder is deleted,
// from an ordinary error text.
struct TimedOut {};
using Receipt = std::variant<link::FetchedFiles, std::string, TimedOut>;

asio::awaitable<Receipt> receive_share(ShareFetch& fetch, BlockingPool& pool, const ShareLimits& limits,
                                       asio::steady_timer& deadline) {
  const auto executor = co_await asio::this_coro::executor;
  auto making = blocking(pool, [&folder = fetch.folder] { return make_share_folder(folder); });
  if (auto error = co_await std::move(making)) co_return *error;

  auto connecting = link::connect_hub(executor, fetch.hub, "/share/" + fetch.share_id, fetch.tls,
                                      link::ConnectOptions{.step_timeout = limits.connect_step});
  auto connected = co_await std::move(connecting);
  if (!connected) co_return connected.error().error.describe();
  // Making the folder and connecting are not raced against the deadline, so a deadline that passed
  // meanwhile is noticed here.
  if (deadline.expiry() <= asio::steady_timer::clock_type::now()) co_return TimedOut{};
  link::HubConnection connection = std::move(*connected);

  // Takes copies of the list and the folder, because fetch is read again for the result.
  Receiving state(fetch.files, fetch.folder);
  for (;;) {
    // Runs before the first read too, so empty files at the start of the offer are made without
    // waiting for a message.
    auto closing = blocking(pool, [&state] { return close_finished_share_files(state); });
    if (auto error = co_await std::move(closing)) co_return *error;

    // A read is never cancelled: the deadline is raced against the
    // connection's read channel.
    auto reading = connection.read();
    auto waiting = deadline.async_wait(asio::as_tuple(asio::use_awaitable));
    // Whichever finishes first wins: index 0 is the read, index 1 the deadline. as_tuple makes the
    // timer's error a plain value, so the cancelled wait does not throw.
    auto first = co_await (std::move(reading) || std::move(waiting));
    if (first.index() == 1) co_return TimedOut{};
    auto frame = std::get<0>(std::move(first));
    if (!frame) {
      // A closed connection is the normal end as well as a possible break; the count of finished
      // files after the loop decides which it was.
      if (frame.error().code() == Errc::closed) break;
      co_return frame.error().describe();
    }
    if (frame->kind == link::HubFrame::Kind::close) break;
    // Frames that are neither binary nor close carry no file bytes and are skipped.
    if (frame->kind != link::HubFrame::Kind::binary) continue;
    // The job borrows the frame's bytes; the frame outlives it because the job is awaited before
    // the next turn of the loop.
    auto writing = blocking(pool, [&state, &bytes = frame->data] { return take_bytes(state, bytes); });
    if (auto error = co_await std::move(writing)) co_return *error;
  }
  // If the hub closes after two of three files, index is 2 and the share counts as failed.
  if (state.index < state.files.size()) co_return std::string("the files stopped arriving");
  link::FetchedFiles fetched{.from = fetch.from, .files = {}, .folder = fetch.folder};
  for (const auto& file : fetch.files) fetched.files.push_back({.name = file.name, .size = file.size});
  co_return fetched;
}

// Runs one fetch and posts its result; dropped when the link has gone.
asio::awaitable<void> fetch_and_report(ShareFetch fetch, BlockingPool& pool, ShareLimits limits,
                                       std::weak_ptr<link::ShareResults> results) {
  auto fetching = fetch_shared_files(std::move(fetch), pool, limits);
  auto result = co_await std::move(fetching);
  // Locked only after the fetch, so a long fetch does not keep the queue alive; from here the
  // pointer holds it until the send is over.
  auto queue = results.lock();
  if (!queue) co_return;
  auto sending = queue->send(std::move(result));
  (void)co_await std::move(sending);
}

}  // namespace

std::optional<std::string> check_files_offer(const protocol::hub_message::Files& offer) {
  // The id becomes part of the request path and the name of a folder, so its form is settled
  // before anything else uses it.
  if (offer.share_id.size() != 32 || !lower_hex(offer.share_id)) return "bad share id";
  if (offer.files.empty()) return "Choose at least one file.";
  if (offer.files.size() > kMaxShareFiles) return "Send at most 20 files at a time.";
  std::uint64_t total = 0;
  for (const auto& file : offer.files) {
    if (!protocol::allowed_file_name(file.name)) return std::string(kBadName);
    // The sum stops at the largest value instead of wrapping: with 100 so far and a size of
    // UINT64_MAX, the total becomes UINT64_MAX and is refused below, where a wrapped sum would be
    // 99 and pass.
    total = file.size > UINT64_MAX - total ? UINT64_MAX : total + file.size;
  }
  // Exactly 209,715,200 bytes is still accepted.
  if (total > kMaxShareBytes) return "Send at most 200 MB at a time.";
  for (const auto& file : offer.files) {
    if (file.sha256.size() != 64 || !any_case_hex(file.sha256)) return "bad file checksum";
  }
  return std::nullopt;
}

asio::awaitable<link::ShareFetchResult> fetch_shared_files(ShareFetch fetch, BlockingPool& pool, ShareLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  // The clock starts before the folder is made, so that work and the connect count towards the
  // limit.
  asio::steady_timer deadline(executor, asio::steady_timer::clock_type::now() + limits.fetch);
  auto receiving = receive_share(fetch, pool, limits, deadline);
  Receipt receipt = co_await std::move(receiving);
  link::ShareFetchResult result{.share_id = fetch.share_id, .outcome = std::string()};
  if (std::holds_alternative<TimedOut>(receipt)) {
    // The fetch's file is closed by now (its state ended with the receipt).
    auto deleting = blocking(pool, [&folder = fetch.folder] { delete_share_folder(folder); });
    co_await std::move(deleting);
    result.outcome = std::string(kTooLong);
  } else if (auto* error = std::get_if<std::string>(&receipt)) {
    result.outcome = std::move(*error);
  } else {
    result.outcome = std::get<link::FetchedFiles>(std::move(receipt));
  }
  co_return result;
}

FileShares::FileShares(std::shared_ptr<session::AppSessions> sessions, BlockingPool& pool, DesktopSession desktop,
                       ShareLimits limits)
    : sessions_(std::move(sessions)), pool_(pool), desktop_(std::move(desktop)), limits_(limits) {}

asio::awaitable<std::optional<am::FilesStatus>> FileShares::handle_files_command(link::HubLink& link,
                                                                                 protocol::hub_message::Files offer) {
  // Logs the reason and builds the status from a copy of the share id, leaving the offer intact.
  const auto refuse = [&offer](std::string reason) {
    kLog.warn("files refused: {} share={}", reason, offer.share_id);
    return failed(offer.share_id, std::move(reason));
  };
  if (auto reason = check_files_offer(offer)) co_return refuse(std::move(*reason));
  if (!link.current_hub) co_return failed(offer.share_id, "not connected to the hub");

  // A share is fetched once: a second offer of one being fetched, waiting
  // or handed to an app is ignored, and the first one's answer stands.
  std::size_t waiting = 0;
  // Shares still being fetched are known only to the link, while waiting and handed ones are in
  // the session record, so both places are asked.
  bool on_this_pc = link.fetching_shares.contains(offer.share_id);
  {
    auto record = sessions_->lock();
    waiting = record->pending_shares.size();
    on_this_pc = on_this_pc || record->handed_shares.contains(offer.share_id) ||
                 std::ranges::any_of(record->pending_shares, [&](const session::PendingShare& share) {
                   return share.share_id == offer.share_id;
                 });
  }
  if (on_this_pc) {
    kLog.warn("files already on this PC; offer ignored share={}", offer.share_id);
    co_return std::nullopt;
  }
  if (!link.received_folder) co_return refuse("cannot keep the files: no state folder");
  // Waiting and running fetches count together: 10 waiting and 6 being fetched refuse the next
  // offer. Shares already handed to an app do not count.
  if (waiting + link.fetching_shares.size() >= kMaxWaitingShares) {
    co_return refuse("16 shares are already waiting on this PC for a student; send the files again later");
  }

  kLog.info("the teacher sends files; fetching them share={} files={}", offer.share_id, offer.files.size());
  // Nothing suspends between the look-up above and this insert, so a second offer of the same id
  // cannot slip in between.
  link.fetching_shares.insert(offer.share_id);
  // The share id is copied, not moved, because the folder's path below still needs it.
  ShareFetch fetch{.share_id = offer.share_id,
                   .from = std::string(protocol::truncate_chars(offer.from, kMaxFromChars)),
                   .files = std::move(offer.files),
                   .hub = link.current_hub->address,
                   .tls = link.current_hub->tls,
                   .folder = *link.received_folder / offer.share_id};
  const auto executor = co_await asio::this_coro::executor;
  // The command returns without waiting for the fetch. The task gets its own copy of the limits
  // and does not use this object, but it refers to the pool, which must outlive it.
  asio::co_spawn(executor, fetch_and_report(std::move(fetch), pool_, limits_, link.share_results), asio::detached);
  co_return std::nullopt;
}

std::optional<am::FilesStatus> FileShares::offer_fetched_share(std::string share_id, link::FetchedFiles files) {
  // An empty function means no preference. It is asked before the record is locked.
  const std::optional<std::uint32_t> preferred = desktop_ ? desktop_() : std::nullopt;
  session::PendingShare share{.share_id = share_id,
                              .from = std::move(files.from),
                              .files = std::move(files.files),
                              .folder = std::move(files.folder)};
  // Copied now, because share is moved away below and the folder may still have to be deleted.
  const fs::path folder = share.folder;
  enum class Outcome { handed, busy, waiting, too_old } outcome = Outcome::handed;
  {
    // Picking the app and handing over or queueing the share happen under one lock, so the record
    // cannot change between the choice and the act.
    auto record = sessions_->lock();
    if (auto target = session::pick_share_target(*record, preferred)) {
      // A value returned by deliver_share means the app did not take the share.
      outcome = session::deliver_share(*record, *target, std::move(share)) ? Outcome::busy : Outcome::handed;
    } else if (record->apps.empty()) {
      // A share waits only when no app is connected at all; with apps present but none suitable it
      // is refused, not queued.
      record->pending_shares.push_back(std::move(share));
      outcome = Outcome::waiting;
    } else {
      outcome = Outcome::too_old;
    }
  }
  // Runs after the lock is released, so deleting files does not hold up other users of the record.
  // The folder is kept when the share was handed over or waits, since its files are still needed.
  switch (outcome) {
    case Outcome::handed: return std::nullopt;
    case Outcome::busy:
      delete_share_folder(folder);
      return failed(std::move(share_id), "the student app is busy; send the files again");
    case Outcome::waiting:
      kSessionLog.info("nobody logged in; the files wait for the next student share={}", share_id);
      return am::FilesStatus{
          .share_id = std::move(share_id), .status = protocol::DeliveryStatus::waiting, .error = std::nullopt};
    case Outcome::too_old:
      delete_share_folder(folder);
      return failed(std::move(share_id), "The student app on this PC is too old to receive files.");
  }
  return std::nullopt;
}

}  // namespace lab::agent::pc
