#pragma once

// The student-app watchdog: keeps a student app running in the session of
// whoever is signed in at the console. Every 5 s (the first check at once)
// it asks for the console session and looks for a connected app of that
// session; when none has been connected for 15 whole seconds it starts the
// app there, at most once every 30 s. It collects each process it started
// once that process ends, ends a start of its own that is still running
// while no app of the session connected before it starts another, and says
// so, once per run of such failures, when its starts end at once with
// status 0 while no app ever connects: then the PC cannot be locked.
//
// The rules are a pure step (WatchdogRules) over what one tick sees; the
// task (watch_student_app) gathers that, runs the blocking session query and
// start on the pool, and logs under `lab_agent::watchdog`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/link/hub_link.hpp"
#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "platform/app_launcher.hpp"
#include "platform/session_provider.hpp"

namespace lab::agent::session {
class AppSessions;
}

namespace lab::agent::pc {

inline constexpr std::chrono::seconds kWatchdogTick{5};
inline constexpr std::chrono::seconds kStartGrace{15};
inline constexpr std::chrono::seconds kRetryGap{30};

// The student app beside the agent's own program (`own_program`'s folder
// joined with `file_name`), when something exists there.
std::optional<std::filesystem::path> student_app_beside(const std::filesystem::path& own_program,
                                                        const std::string& file_name);
// The student app beside this process's program; none when this program's
// path cannot be read or nothing is there. Blocking (a file-system query).
std::optional<std::filesystem::path> student_app_path();

// One of the watchdog's starts that has ended, by the number the rules gave it.
struct StartEnd {
  std::uint64_t start = 0;
  platform::AppEnd end;
};

// What one tick sees.
struct WatchdogObservation {
  Clock::SteadyPoint now;
  // The signed-in console session; none when nobody is signed in or the
  // query failed.
  std::optional<platform::DesktopSession> console;
  // The session ids of the connected student apps.
  std::vector<std::uint32_t> connected;
  // Its starts that ended since the last tick, collected.
  std::vector<StartEnd> ended;
};

// What to do at that tick.
struct WatchdogDecision {
  // Start the app in the console session now.
  bool start = false;
  // Its earlier starts in that session still running: end and collect them
  // first.
  std::vector<std::uint64_t> end_first;
  // Warn that a start ended at once as already running while no app is
  // connected; the start's user.
  std::optional<std::string> ended_at_once;
};

// The watchdog's rules: its state over the ticks. Strand-confined.
class WatchdogRules {
 public:
  WatchdogDecision on_tick(const WatchdogObservation& seen);
  // The start decided at the last tick made a process; its number, by which
  // its end comes back.
  std::uint64_t started();

 private:
  // A start whose process has not ended yet.
  struct Running {
    std::string session;  // logind's session id
    std::uint32_t session_id = 0;
    std::string user;
    // An app of its session was connected at some tick since it started.
    bool seen_connected = false;
  };
  // Identifies one signed-in session: logind's session and the uid.
  struct SessionKey {
    std::string id;
    std::uint32_t session_id = 0;
    bool operator==(const SessionKey&) const = default;
  };

  std::optional<Clock::SteadyPoint> missing_since_;
  std::optional<SessionKey> missing_for_;  // the session missing_since_ is about
  std::optional<Clock::SteadyPoint> last_start_;
  std::optional<platform::DesktopSession> starting_;  // the session of the start just decided
  std::map<std::uint64_t, Running> running_;
  std::uint64_t next_start_ = 1;
  // The warning about starts that end at once was given for this session;
  // an app of the session connecting allows it again, and another session
  // has its own.
  std::optional<SessionKey> warned_for_;
};

// What the watchdog task works with. The references must outlive the task.
struct WatchdogParts {
  // The student app (student_app_path); none: the task ends at once.
  std::optional<std::filesystem::path> program;
  std::shared_ptr<session::AppSessions> sessions;
  std::shared_ptr<platform::SessionProvider> desktop;
  std::shared_ptr<platform::AppLauncher> launcher;
  const Clock& clock;
  BlockingPool& pool;
  // Waits between ticks (a timer; tests move a ManualClock instead).
  link::Sleeper sleep;
};

// The task: ticks until the runtime stops it. The session query and the
// start run on `parts.pool`, one at a time; ticks that fall due meanwhile
// follow at once.
boost::asio::awaitable<void> watch_student_app(WatchdogParts parts);

}  // namespace lab::agent::pc
