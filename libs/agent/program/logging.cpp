#include "agent/program/logging.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/program/pc_side.hpp"
#include "base/log.hpp"
#include "base/log_file.hpp"

namespace lab::agent::program {
namespace {

namespace asio = boost::asio;

const log::Logger kLog{"seatwarden"};

void verify_hook(const char* what, const char* file, int line) noexcept {
  log_crash(std::string("invariant broken: ") + what, fmt::format("{}:{}", file, line));
}

}  // namespace

bool init_logging(std::optional<std::filesystem::path> log_file, StandardError standard_error) {
  std::optional<log::TerminalOutput> terminal;
  if (standard_error == StandardError::yes) terminal = log::TerminalOutput{.colour = ::isatty(STDERR_FILENO) == 1};
  std::optional<log::FileOutput> file;
  if (log_file) {
    file = log::FileOutput{.path = *log_file,
                           .max_bytes = kLogFileLimit,
                           .when_full = log::WhenFull::keep_old,
                           .old_path = log_file->parent_path() / kOldLogFile};
  }
  return log::init_outputs(log::filter_from_env().value_or(log::Filter{}), terminal, std::move(file));
}

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

void log_crash(std::string_view message, std::string_view location) {
  kLog.error("crashed: {} location={}", message, location);
  const std::string line = fmt::format("seatwarden crashed at {}: {}\n", location, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_crash(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& panic) {
    log_crash(panic.what(), location_text(panic.where()));
  } catch (const std::exception& e) {
    log_crash(e.what(), "unknown");
  } catch (...) {
    log_crash("", "unknown");
  }
}

void install_crash_hook() {
  set_verify_hook(&verify_hook);
}

asio::awaitable<Result<core::LabCredentials>> not_paired_notice(BlockingPool& pool, std::filesystem::path state_dir,
                                                                std::chrono::milliseconds every) {
  bool warned = false;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto loading = blocking(pool, [&state_dir] { return core::load_credentials(state_dir); });
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(loaded.error().to_error());
    if (*loaded) co_return std::move(**loaded);
    if (!warned) {
      kLog.warn("this PC is not paired with a lab yet; run: sudo seatwarden pair <code>");
      warned = true;
    }
    timer.expires_after(every);
    auto waiting = timer.async_wait(asio::use_awaitable);
    co_await std::move(waiting);
  }
}

asio::awaitable<void> start_session_pipe(PcSide& pc, std::string name, std::shared_ptr<AppSessions> sessions,
                                         core::AppEventQueue events, std::optional<std::filesystem::path> check,
                                         BlockingPool& pool) {
  auto serving = pc.serve_session_pipe(std::move(name), std::move(sessions), std::move(events), std::move(check), pool);
  auto served = co_await std::move(serving);
  if (!served) {
    kLog.error("the student app cannot connect ({}); lock screen, messages and websites will not show",
               served.error().describe());
  }
}

}  // namespace lab::agent::program
