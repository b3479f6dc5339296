#pragma once

// Shared files on this PC: the check of the hub's offer, the fetch of the
// files from the hub's "/share/{id}" into the received-files folder, and
// the hand-over of a fetched share to a student app (or its wait for one).
// Passing the files down the pipe is file_task.hpp's.
//
// A share lives in the folder named by its id inside the link's received
// folder; each file is stored under its index in the offer ("0", "1", ...),
// never under its own name. Log target lab_agent, and lab_agent::session
// for the hand-over.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/link/hub_link.hpp"
#include "agent/session/app_sessions.hpp"
#include "base/async/blocking.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/hub_message.hpp"
#include "security/tls.hpp"

namespace lab::agent::pc {

inline constexpr std::size_t kMaxShareFiles = 20;
inline constexpr std::uint64_t kMaxShareBytes = 209'715'200;
inline constexpr std::size_t kMaxFromChars = 500;
// Shares fetched or fetching that wait for a student app at most.
inline constexpr std::size_t kMaxWaitingShares = 16;

// The waits of a fetch. The defaults are the system's; tests shorten them.
struct ShareLimits {
  std::chrono::milliseconds fetch{600'000};  // the whole fetch, from its start
  std::chrono::milliseconds connect_step{10'000};
};

// Why the hub's offer is refused; none when it may be fetched. The checks
// of the share id, the number of files, each name, the total size and each
// checksum, in that order.
std::optional<std::string> check_files_offer(const protocol::hub_message::Files& files);

// The Windows session of the user signed in at the console, none when
// nobody is; the hand-over prefers that user's app.
using DesktopSession = std::function<std::optional<std::uint32_t>()>;

// What one fetch needs; all copies, so the fetch shares nothing with the
// link but the results queue (which it does not keep alive).
struct ShareFetch {
  std::string share_id;
  std::string from;  // already cut to 500 characters
  std::vector<protocol::SharedFile> files;
  std::string hub;  // host:port
  security::TlsContext tls;
  std::filesystem::path folder;  // the share's own folder
};

// Fetches one share into its folder: the folder made afresh (a link or
// leftover there is removed, never followed), "/share/{id}" read message by
// message, each file written and hashed as its bytes arrive and checked
// when complete. The whole fetch runs against `limits.fetch`; on that
// deadline the folder is deleted. File work runs on `pool`.
boost::asio::awaitable<link::ShareFetchResult> fetch_shared_files(ShareFetch fetch, BlockingPool& pool,
                                                                  ShareLimits limits);

// The agent's file shares, for the hub link's PC control. Lives as long as
// the link's PC control; the hub link's task alone calls it.
class FileShares {
 public:
  FileShares(std::shared_ptr<session::AppSessions> sessions, BlockingPool& pool, DesktopSession desktop,
             ShareLimits limits = {});

  // The hub's `files` offer: checks it and starts its fetch as a task of its
  // own (whose result comes back on the link's share results), or answers
  // with the failure to send. An offer of a share already on this PC is
  // ignored without an answer.
  boost::asio::awaitable<std::optional<protocol::agent_message::FilesStatus>> handle_files_command(
      link::HubLink& link, protocol::hub_message::Files files);

  // A fetched share: handed to the student app of the console's user (or
  // another that takes files), kept for the next student app when none is
  // connected, or refused. The status to send now, if any.
  std::optional<protocol::agent_message::FilesStatus> offer_fetched_share(std::string share_id,
                                                                          link::FetchedFiles files);

 private:
  std::shared_ptr<session::AppSessions> sessions_;
  BlockingPool& pool_;
  DesktopSession desktop_;
  ShareLimits limits_;
};

}  // namespace lab::agent::pc
