#include "agent/pc/file_task.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "protocol/session_frame.hpp"
#include "protocol/session_message.hpp"

namespace lab::agent::pc {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const log::Logger kLog{"lab_agent::session"};

constexpr std::string_view kWentAway = "the student app went away";

session::Frame whole_frame(protocol::SessionFrameKind kind, std::string_view payload) {
  // Payloads here are within the frame limit: a files message of at most 20
  // names, a piece of at most 262,144 bytes.
  auto encoded = protocol::encode_session_frame(kind, payload);
  return std::make_shared<const std::string>(encoded ? std::move(*encoded) : std::string());
}

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// An open share file, closed when dropped.
struct OpenFile {
  std::FILE* file = nullptr;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (file) std::fclose(file);
  }
};

// Passes one share; the error when it could not.
asio::awaitable<std::optional<std::string>> pass_share(const session::PendingShare& share,
                                                       const QueueSender<session::Frame>& lane, BlockingPool& pool,
                                                       std::string& buffer) {
  protocol::to_session::Files listing{.share_id = share.share_id, .from = share.from, .files = share.files};
  auto sending_listing = lane.send(whole_frame(protocol::SessionFrameKind::json,
                                               protocol::write_to_session(protocol::ToSession(std::move(listing)))));
  if (!co_await std::move(sending_listing)) co_return std::string(kWentAway);

  for (std::size_t i = 0; i < share.files.size(); ++i) {
    OpenFile open;
    const fs::path path = share.folder / std::to_string(i);
    auto opening = blocking(pool, [&open, &path]() -> std::optional<std::string> {
      open.file = std::fopen(path.c_str(), "rb");
      if (!open.file) return "the files are gone from this PC: " + system_text(errno);
      return std::nullopt;
    });
    if (auto error = co_await std::move(opening)) co_return error;

    std::uint64_t remaining = share.files[i].size;
    while (remaining > 0) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, protocol::kMaxFilePieceData));
      buffer.resize(count);
      auto reading = blocking(pool, [&open, &buffer, count]() -> std::optional<std::string> {
        const std::size_t got = std::fread(buffer.data(), 1, count, open.file);
        if (got == count) return std::nullopt;
        if (std::ferror(open.file)) return "the files are damaged on this PC: " + system_text(errno);
        return std::string("the files are damaged on this PC: early eof");
      });
      if (auto error = co_await std::move(reading)) co_return error;
      remaining -= count;
      auto sending_piece = lane.send(whole_frame(protocol::SessionFrameKind::file_piece,
                                                 protocol::write_file_piece(static_cast<std::uint16_t>(i), buffer)));
      if (!co_await std::move(sending_piece)) co_return std::string(kWentAway);
    }
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> pass_files_to_app(session::AppFiles files, std::shared_ptr<session::AppSessions> sessions,
                                        BlockingPool& pool) {
  using Taken = QueueReceiver<session::PendingShare>::Kind;
  std::string buffer;
  buffer.reserve(protocol::kMaxFilePieceData);
  for (;;) {
    auto taken = files.shares.try_receive();
    if (taken.kind == Taken::ended) co_return;
    if (taken.kind == Taken::empty) {
      auto waiting = files.shares_bell.wait();
      co_await std::move(waiting);
      continue;
    }
    const session::PendingShare share = std::move(*taken.message);
    auto passing = pass_share(share, files.file_frames, pool, buffer);
    auto error = co_await std::move(passing);
    if (!error) continue;

    kLog.warn("files not passed to the student app: {} share={}", *error, share.share_id);
    // The share is taken back from the app before the hub hears of the
    // failure, so the app's end cannot put it back among the waiting shares.
    {
      auto record = sessions->lock();
      const auto handed = record->handed_shares.find(share.share_id);
      if (handed != record->handed_shares.end() && handed->second.app == files.app) {
        record->handed_shares.erase(handed);
      }
    }
    auto deleting = blocking(pool, [&folder = share.folder] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    co_await std::move(deleting);
    auto reporting = files.events.send(core::FilesSaved{.share_id = share.share_id, .error = std::move(*error)});
    (void)co_await std::move(reporting);  // a closed queue is ignored
  }
}

session::FileTaskEntry file_task_entry(std::shared_ptr<session::AppSessions> sessions, BlockingPool& pool) {
  return [sessions = std::move(sessions), &pool](session::AppFiles files) {
    return pass_files_to_app(std::move(files), sessions, pool);
  };
}

}  // namespace lab::agent::pc
