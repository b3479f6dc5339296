#pragma once

// The agent's logging, its crash log, and the notices of the runner: the
// wait until the PC is paired and the student-app pipe's failure.

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/core/app_event.hpp"
#include "agent/core/credentials.hpp"
#include "base/async/blocking.hpp"
#include "base/error.hpp"

namespace lab::agent::session {
class AppSessions;
}  // namespace lab::agent::session

namespace lab::agent::program {

using AppSessions = session::AppSessions;

class PcSide;

inline constexpr std::string_view kLogFile = "agent.log";
inline constexpr std::string_view kOldLogFile = "agent.old.log";
// Past this "agent.log" becomes "agent.old.log" and a fresh one starts.
inline constexpr std::uint64_t kLogFileLimit = 5'242'880;

enum class StandardError { no, yes };

// Installs the process's log output, with the filter from LAB_LOG ("info"
// when it is missing or does not read): standard error (in colour when it
// is a terminal) when asked, and `log_file` when given. A log file that
// cannot be made or opened leaves standard error. Returns whether the file
// is written.
bool init_logging(std::optional<std::filesystem::path> log_file, StandardError standard_error);

// A failure that cannot be handled where it happened (the agent's own
// "panic"), carrying its place in the source.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& what, std::source_location where = std::source_location::current())
      : std::runtime_error(what), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// "file:line:column".
std::string location_text(const std::source_location& where);

// Logs "crashed: <message>" (error, target seatwarden, field location) and
// writes "seatwarden crashed at <location>: <message>" to standard error.
void log_crash(std::string_view message, std::string_view location);
// log_crash for an escaped exception: its text, and its place when it is a
// Panic ("unknown" otherwise).
void log_crash(std::exception_ptr failure);

// The completion handler of every task the agent spawns: an exception that
// escaped the task is logged as a crash and ends that task only.
struct CrashLog {
  void operator()(std::exception_ptr failure) const noexcept {
    if (failure) log_crash(failure);
  }
  template <class T>
  void operator()(std::exception_ptr failure, T&&) const noexcept {
    if (failure) log_crash(failure);
  }
};

// Makes a broken invariant (LAB_VERIFY) a logged crash before the process
// ends.
void install_crash_hook();

// Waits until the lab credentials are in the state folder and gives them:
// while they are not, warns once "this PC is not paired with a lab yet;
// run: sudo seatwarden pair <code>" and looks again every `every`. A
// credentials file that cannot be read ends the wait with its error. The
// loads run on `pool`.
boost::asio::awaitable<Result<core::LabCredentials>> not_paired_notice(BlockingPool& pool,
                                                                       std::filesystem::path state_dir,
                                                                       std::chrono::milliseconds every);

// The task body of the student-app pipe server: serves it until it ends and
// logs its failure; the agent runs on without it.
boost::asio::awaitable<void> start_session_pipe(PcSide& pc, std::string name, std::shared_ptr<AppSessions> sessions,
                                                core::AppEventQueue events, std::optional<std::filesystem::path> check,
                                                BlockingPool& pool);

}  // namespace lab::agent::program
