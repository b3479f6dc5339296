#pragma once

// The local connection between the agent and the student apps of one PC:
// a Unix socket here, a named pipe on Windows. The agent listens and accepts
// (PipeListener); each student app connects (PipeClient). Either end gets a
// PipeConnection: a byte stream with one reader and one writer at a time,
// used from the executor it was made on.
//
// What the backends decide for themselves: here the socket's folder must
// belong to this process's user and be writable by nobody else (it is made
// 0755 when missing), the socket is made 0666, and a live socket at the path
// refuses a second server while a stale one left by a dead server is
// replaced. The peer's identity is SO_PEERCRED's pid and uid; its program is
// /proc/<pid>/exe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::platform {

// Who is at the other end, asked once right after the connection is made.
// `session_id` is the Windows session there and the peer's uid here.
struct PeerIdentity {
  std::optional<std::uint32_t> process_id;
  std::optional<std::uint32_t> session_id;
  bool operator==(const PeerIdentity&) const = default;
};

// One connection; copies share it. Reads and writes run on the executor the
// connection was made on (one read and one write in flight at most), and so
// does close().
class PipeConnection {
 public:
  // Reads exactly `into.size()` bytes. An end of the stream is Errc::closed
  // ("the connection ended"), other failures Errc::io.
  boost::asio::awaitable<Result<>> read_exact(std::span<char> into) const;
  // Writes all of `bytes`; `bytes` must live until the write ends.
  boost::asio::awaitable<Result<>> write(std::string_view bytes) const;
  // Ends the connection: the peer's reads end, and a read or write of ours
  // in flight fails.
  void close() const;
  PeerIdentity peer() const;
  const boost::asio::any_io_executor& executor() const;

  struct Impl;
  explicit PipeConnection(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// The server's end. Move-only; use from one task.
class PipeListener {
 public:
  // Starts serving `name`: fails with "creating {name}" over the cause
  // (another server there, a folder others may write to, ...), or "making
  // the pipe's permissions".
  [[nodiscard]] static Result<PipeListener> listen(const boost::asio::any_io_executor& executor,
                                                   const std::string& name);
  // Waits for the next client; the connection runs on `on`. A failed wait
  // is an error (the listener stays usable).
  boost::asio::awaitable<Result<PipeConnection>> accept(boost::asio::any_io_executor on);
  const std::string& name() const;

  PipeListener(PipeListener&&) noexcept;
  PipeListener& operator=(PipeListener&&) noexcept;
  ~PipeListener();
  struct Impl;

 private:
  explicit PipeListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The client's end: the connection and who serves it.
struct PipeClient {
  PipeConnection connection;
  PeerIdentity server;                      // the serving process and its uid
  std::optional<std::uint32_t> path_owner;  // the owner of the socket file

  // Connects to `name`; Errc::io (or not_found when nothing is there).
  static boost::asio::awaitable<Result<PipeClient>> connect(boost::asio::any_io_executor executor, std::string name);
};

// The program file a process runs.
[[nodiscard]] Result<std::filesystem::path> program_path(std::uint32_t process_id);

// Whether two program paths name the same program, by this system's rule:
// an exact comparison here, a case-blind one on Windows.
bool same_program(const std::filesystem::path& a, const std::filesystem::path& b);

// The Windows rule, kept portable so that it is tested everywhere: both
// paths lower-cased by the full Unicode rules, then compared.
bool same_program_ignoring_case(std::string_view a, std::string_view b);

// The account name of a session's user (here: of a uid); none when unknown
// or empty. Blocking.
std::optional<std::string> session_user_name(std::uint32_t session_id);

}  // namespace lab::platform
