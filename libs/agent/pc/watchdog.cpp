#include "agent/pc/watchdog.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "agent/session/app_sessions.hpp"
#include "base/log.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

const log::Logger kLog{"lab_agent::watchdog"};

// Durations count in whole seconds: 15 s have passed when the elapsed time,
// cut to whole seconds, is 15 or more.
bool at_least(Clock::SteadyPoint::duration elapsed, std::chrono::seconds span) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= span;
}

bool holds(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The console session: the first active one. A query that fails counts as
// nobody signed in, without a word.
asio::awaitable<std::optional<platform::DesktopSession>> console_session(
    std::shared_ptr<platform::SessionProvider> desktop, BlockingPool& pool) {
  try {
    auto asking = blocking(pool, [desktop] { return desktop->list_desktop_sessions(); });
    auto sessions = co_await std::move(asking);
    for (auto& session : sessions) {
      if (session.active) co_return std::move(session);
    }
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

std::vector<std::uint32_t> connected_sessions(session::AppSessions& sessions) {
  std::vector<std::uint32_t> ids;
  for (const auto& app : sessions.list_apps()) ids.push_back(app.session_id);
  return ids;
}

using Started = Result<std::unique_ptr<platform::StartedApp>>;

// Ends `previous` (earlier starts still running), then starts the app; on
// the pool. A job that throws is a failed start with its text.
asio::awaitable<Result<std::unique_ptr<platform::StartedApp>, std::string>> start_app(
    std::shared_ptr<platform::AppLauncher> launcher, fs::path program, platform::DesktopSession session,
    std::vector<std::unique_ptr<platform::StartedApp>> previous, BlockingPool& pool) {
  try {
    auto starting = blocking(pool, [&]() -> Started {
      for (auto& app : previous) (void)app->end_and_collect();
      return launcher->start_in_session(program, session);
    });
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(started.error().describe());
    co_return std::move(*started);
  } catch (const std::exception& failure) {
    co_return std::unexpected(std::string(failure.what()));
  }
}

}  // namespace

std::optional<fs::path> student_app_beside(const fs::path& own_program, const std::string& file_name) {
  const auto folder = own_program.parent_path();
  if (folder.empty()) return std::nullopt;
  auto path = folder / file_name;
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::nullopt;
  return path;
}

std::optional<fs::path> student_app_path() {
  const auto own = platform::own_program_path();
  if (!own) return std::nullopt;
  return student_app_beside(*own, platform::student_app_file_name());
}

WatchdogDecision WatchdogRules::on_tick(const WatchdogObservation& seen) {
  WatchdogDecision decision;
  starting_.reset();
  const bool connected = seen.console && holds(seen.connected, seen.console->session_id);
  // An app of the session the warning was about has connected: the next
  // start that ends at once is worth saying again.
  if (warned_for_ && holds(seen.connected, warned_for_->session_id)) warned_for_.reset();
  for (auto& [number, run] : running_) {
    if (holds(seen.connected, run.session_id)) run.seen_connected = true;
  }
  for (const auto& ended : seen.ended) {
    const auto found = running_.find(ended.start);
    if (found == running_.end()) continue;
    const Running run = std::move(found->second);
    running_.erase(found);
    // Status 0 with no app of its session ever connected: the app took
    // itself for a second copy (a process of the student's can hold its
    // lock), or ended for another cause; either way no app is there. Said
    // once per session until an app of it connects.
    const SessionKey key{run.session, run.session_id};
    const bool at_once = ended.end.exit_code == 0 && !run.seen_connected && !holds(seen.connected, run.session_id);
    if (at_once && warned_for_ != key) {
      decision.ended_at_once = run.user;
      warned_for_ = key;
    }
  }

  if (!seen.console || connected) {
    missing_since_.reset();
    return decision;
  }
  // Another user signed in: the grace starts again for the new session.
  const SessionKey console{seen.console->id, seen.console->session_id};
  if (!missing_since_ || missing_for_ != console) {
    missing_since_ = seen.now;
    missing_for_ = console;
  }
  if (!at_least(seen.now - *missing_since_, kStartGrace)) return decision;
  if (last_start_ && !at_least(seen.now - *last_start_, kRetryGap)) return decision;
  // missing_since stays: while the app stays missing, a new attempt
  // follows every 30 s.
  last_start_ = seen.now;
  decision.start = true;
  starting_ = seen.console;
  // Hung or misdirected copies of its own do not pile up.
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->second.session_id == seen.console->session_id) {
      decision.end_first.push_back(it->first);
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
  return decision;
}

std::uint64_t WatchdogRules::started() {
  const std::uint64_t number = next_start_++;
  if (starting_) {
    running_.emplace(number, Running{.session = starting_->id,
                                     .session_id = starting_->session_id,
                                     .user = starting_->user,
                                     .seen_connected = false});
  }
  starting_.reset();
  return number;
}

asio::awaitable<void> watch_student_app(WatchdogParts parts) {
  if (!parts.program) co_return;
  WatchdogRules rules;
  // Its starts still running, by their number.
  std::map<std::uint64_t, std::unique_ptr<platform::StartedApp>> running;
  auto next = parts.clock.steady();
  for (;;) {
    // Collected here, whatever else the tick finds, so that no ended app
    // is left a zombie.
    std::vector<StartEnd> ended;
    for (auto it = running.begin(); it != running.end();) {
      if (auto end = it->second->collect()) {
        ended.push_back(StartEnd{.start = it->first, .end = *end});
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    auto asking = console_session(parts.desktop, parts.pool);
    auto console = co_await std::move(asking);
    const WatchdogObservation seen{.now = parts.clock.steady(),
                                   .console = console,
                                   .connected = connected_sessions(*parts.sessions),
                                   .ended = std::move(ended)};
    auto decision = rules.on_tick(seen);
    if (decision.ended_at_once) {
      kLog.warn(
          "the student app ended at once as already running, yet none is connected; this PC cannot be locked "
          "user={}",
          *decision.ended_at_once);
    }
    if (decision.start) {
      std::vector<std::unique_ptr<platform::StartedApp>> previous;
      for (const auto number : decision.end_first) {
        if (auto found = running.find(number); found != running.end()) {
          previous.push_back(std::move(found->second));
          running.erase(found);
        }
      }
      const auto& user = console->user;
      auto starting = start_app(parts.launcher, *parts.program, *console, std::move(previous), parts.pool);
      auto started = co_await std::move(starting);
      if (started) {
        running.emplace(rules.started(), std::move(*started));
        kLog.info("student app was not running; started it user={}", user);
      } else {
        kLog.warn("could not start the student app: {} user={}", started.error(), user);
      }
    }
    next += kWatchdogTick;
    const auto now = parts.clock.steady();
    if (next > now) {
      auto sleeping = parts.sleep(std::chrono::ceil<std::chrono::milliseconds>(next - now));
      co_await std::move(sleeping);
    }
  }
}

}  // namespace lab::agent::pc
