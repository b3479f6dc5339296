/*
 * Plays sign-ins, app connections and launches against watch_student_app in simulated time and
 * compares the resulting timeline, line by line, with the expected one. The task's sleep is
 * Bench::pause: it puts the due events in place, moves the ManualClock to the next tick and stops
 * the io_context after the bench's last second, which ends run(). Starts go through Bench::start
 * on the pool thread, so the timeline and the events they share with the test thread are guarded
 * by a mutex. The path lookup is tested apart, with files in a temporary folder.
 */
#include "agent/pc/watchdog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/session/app_sessions.hpp"
#include "agent/testing/fake_session_provider.hpp"
#include "base/async/bell.hpp"
#include "base/async/bounded_queue.hpp"
#include "base/log.hpp"
#include "base/temp_folder.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeSessionProvider;

// Uids that also serve as session ids, the number by which the watchdog matches connected apps to
// the console session.
constexpr std::uint32_t kAlice = 1000;
constexpr std::uint32_t kBob = 1001;
const fs::path kProgram = "/opt/lab/pupilbay";

platform::DesktopSession session_of(std::uint32_t uid) {
  auto session = FakeSessionProvider::console(uid == kAlice ? "alice" : "bob", uid);
  session.id = uid == kAlice ? "c1" : "c2";
  return session;
}

// What each start of the fake launcher does.
struct LaunchScript {
  // The start fails with this text.
  std::optional<std::string> fails;
  // The process ends this many seconds after its start, with this code;
  // none: it runs until it is ended.
  std::optional<std::pair<int, int>> ends;
  // The started app connects to the pipe this many seconds after its start.
  std::optional<int> connects;
};

// Declared early because the two classes need each other: a started app calls back into its bench,
// and the bench makes the apps. The methods that use the bench are therefore defined after it.
class Bench;

// A started process on the bench's clock; records when it is ended.
class FakeStartedApp final : public platform::StartedApp {
 public:
  FakeStartedApp(Bench& bench, int number, std::optional<Clock::SteadyPoint> ends_at, int code)
      : bench_(bench), number_(number), ends_at_(ends_at), code_(code) {}
  std::uint32_t process_id() const override { return static_cast<std::uint32_t>(number_); }
  std::optional<platform::AppEnd> collect() override;
  platform::AppEnd end_and_collect() override;

 private:
  Bench& bench_;
  int number_;
  std::optional<Clock::SteadyPoint> ends_at_;
  int code_;
  bool collected_ = false;
};

// The watchdog on an io_context with a ManualClock: the sleeper moves the
// clock to the next tick, putting each scripted event in place on the way,
// and the timeline records the launcher's calls and the warnings, each with
// its second.
class Bench {
 public:
  using Event = std::pair<int, std::function<void(Bench&)>>;

  Bench(LaunchScript script, std::vector<Event> events, int seconds)
      : script_(std::move(script)), events_(std::move(events)), end_(seconds) {
    // Stable, so that events of the same second keep the order in which the case lists them.
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.first < b.first; });
    // The task's first tick comes at once, so the events of second 0 must be in place before
    // run().
    play_until(start_);
  }

  // Returns when pause stops the io_context, or, with no program, as soon as the task ends and
  // leaves no work. The launcher forwards to start, which uses the bench's script and clock.
  void run(std::optional<fs::path> program) {
    struct Launcher final : platform::AppLauncher {
      Bench* bench;
      explicit Launcher(Bench* b) : bench(b) {}
      Result<std::unique_ptr<platform::StartedApp>> start_in_session(const fs::path& path,
                                                                     const platform::DesktopSession& session) override {
        return bench->start(path, session);
      }
    };
    WatchdogParts parts{.program = std::move(program),
                        .sessions = sessions_,
                        .desktop = desktop_,
                        .launcher = std::make_shared<Launcher>(this),
                        .clock = clock_,
                        .pool = pool_,
                        .sleep = [this](std::chrono::milliseconds span) { return pause(this, span); }};
    asio::co_spawn(io_, watch_student_app(std::move(parts)), asio::detached);
    io_.run();
  }

  // Seconds since the bench began.
  int second() const { return static_cast<int>((clock_.steady() - start_) / 1s); }
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    timeline_.push_back(fmt::format("{} {}", second(), line));
  }
  std::vector<std::string> timeline() const {
    std::lock_guard lock(mutex_);
    return timeline_;
  }

  void sign_in(std::uint32_t uid) { desktop_->set_console(session_of(uid)); }
  void sign_out() { desktop_->set_console(std::nullopt); }
  void query_fails(bool failing) { desktop_->set_failing(failing); }
  // Enters an app straight into the shared record, without a real connection; the watchdog looks
  // at its session_id. The bench keeps the receiving ends, so both halves of each queue live on.
  void connect(std::uint32_t uid) {
    auto [frames, frames_in] = new_bounded_queue<session::Frame>(Bell(io_.get_executor()), session::kFrameQueueSize);
    auto [shares, shares_in] = new_bounded_queue<session::PendingShare>(Bell(io_.get_executor()), 1);
    kept_frames_.push_back(std::move(frames_in));
    kept_shares_.push_back(std::move(shares_in));
    auto record = sessions_->lock();
    record->apps.emplace(record->next_app_id++, session::AppLink{.info = {.session_id = uid},
                                                                 .frames = std::move(frames),
                                                                 .share_queue = std::move(shares),
                                                                 .on_drop = [] {}});
  }
  void leave(std::uint32_t uid) {
    auto record = sessions_->lock();
    std::erase_if(record->apps, [uid](const auto& entry) { return entry.second.info.session_id == uid; });
  }

  const ManualClock& clock() const { return clock_; }
  const FakeSessionProvider& desktop() const { return *desktop_; }

 private:
  friend class FakeStartedApp;

  // Runs on the pool. The attempt is noted before the failure check, so a failing launch shows in
  // the timeline too, but it takes no number: "end start 2" names the second start that made a
  // process.
  Result<std::unique_ptr<platform::StartedApp>> start(const fs::path& path, const platform::DesktopSession& session) {
    note(fmt::format("start {} as {}", path.string(), session.user));
    if (script_.fails) return fail(Errc::io, *script_.fails);
    const int number = ++starts_;
    std::optional<Clock::SteadyPoint> ends_at;
    // Counted from the start: with {0, 0} a process started at 15 has ended by 15 and is collected
    // at the next tick, 20.
    if (script_.ends) ends_at = clock_.steady() + std::chrono::seconds(script_.ends->first);
    if (script_.connects) {
      // note() above has already let go of the mutex, which is not recursive. The new event is
      // sorted in because it can fall before scripted ones: a start at 15 with connects = 2 adds
      // one at 17, ahead of a leave at 30.
      std::lock_guard lock(mutex_);
      const auto uid = session.session_id;
      events_.emplace_back(second() + *script_.connects, [uid](Bench& bench) { bench.connect(uid); });
      std::stable_sort(events_.begin(), events_.end(),
                       [](const Event& a, const Event& b) { return a.first < b.first; });
    }
    return std::make_unique<FakeStartedApp>(*this, number, ends_at, script_.ends ? script_.ends->second : 0);
  }

  // Puts in place every event up to `until`, each at its own second.
  void play_until(Clock::SteadyPoint until) {
    // Events at `until` itself are included, so a tick sees what happened in its own second: an
    // app that leaves at 30 is already missing at the tick of 30.
    for (;;) {
      Event event;
      {
        std::lock_guard lock(mutex_);
        if (events_.empty() || start_ + std::chrono::seconds(events_.front().first) > until) break;
        event = std::move(events_.front());
        events_.erase(events_.begin());
      }
      const auto at = start_ + std::chrono::seconds(event.first);
      if (at > clock_.steady())
        clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(at - clock_.steady()));
      // Runs with the mutex released, so that an event may call note() without blocking on itself.
      event.second(*this);
    }
    if (until > clock_.steady())
      clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_.steady()));
  }

  // Replaces the task's timer. Static, with the bench as an argument, so that the coroutine's own
  // frame holds the pointer and does not depend on the lambda that made the call.
  static asio::awaitable<void> pause(Bench* bench, std::chrono::milliseconds span) {
    const auto until = bench->clock_.steady() + span;
    // A tick exactly at the last second still runs: with 20 seconds the ticks are 0, 5, 10, 15 and
    // 20.
    if (until > bench->start_ + std::chrono::seconds(bench->end_)) {
      bench->io_.stop();
      // stop() does not suspend this coroutine; without a wait that never ends, it would return
      // and the task would tick on past the end.
      asio::steady_timer never(bench->io_, asio::steady_timer::time_point::max());
      auto waiting = never.async_wait(asio::use_awaitable);
      co_await std::move(waiting);
    }
    bench->play_until(until);
  }

  LaunchScript script_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;          // under mutex_
  std::vector<std::string> timeline_;  // under mutex_
  int end_;
  int starts_ = 0;
  asio::io_context io_;
  ManualClock clock_;
  const Clock::SteadyPoint start_ = clock_.steady();
  BlockingPool pool_{1};
  std::shared_ptr<session::AppSessions> sessions_ = session::new_app_sessions(clock_);
  std::shared_ptr<FakeSessionProvider> desktop_ = std::make_shared<FakeSessionProvider>();
  std::vector<QueueReceiver<session::Frame>> kept_frames_;
  std::vector<QueueReceiver<session::PendingShare>> kept_shares_;
};

// Gives nothing before the end is due, after it was collected once, or for a process that runs
// until it is ended. The end second itself counts as ended.
std::optional<platform::AppEnd> FakeStartedApp::collect() {
  if (collected_ || !ends_at_ || bench_.clock().steady() < *ends_at_) return std::nullopt;
  collected_ = true;
  return platform::AppEnd{.exit_code = code_};
}

// The pool job makes this call before it starts the next app, so the "end" line precedes the
// "start" line of the same second. The watchdog drops the returned end.
platform::AppEnd FakeStartedApp::end_and_collect() {
  bench_.note(fmt::format("end start {}", number_));
  collected_ = true;
  return platform::AppEnd{};
}

Bench::Event at(int second, std::function<void(Bench&)> what) {
  return {second, std::move(what)};
}
std::function<void(Bench&)> sign_in(std::uint32_t uid) {
  return [uid](Bench& bench) { bench.sign_in(uid); };
}
std::function<void(Bench&)> sign_out() {
  return [](Bench& bench) { bench.sign_out(); };
}
std::function<void(Bench&)> connect(std::uint32_t uid) {
  return [uid](Bench& bench) { bench.connect(uid); };
}
std::function<void(Bench&)> leave(std::uint32_t uid) {
  return [uid](Bench& bench) { bench.leave(uid); };
}
std::function<void(Bench&)> query_fails(bool failing) {
  return [failing](Bench& bench) { bench.query_fails(failing); };
}

std::string started(int second, const char* user = "alice") {
  return fmt::format("{} start {} as {}", second, kProgram.string(), user);
}
// Repeats the watchdog's warning word for word, after the level name that the observer adds; a
// change of that text must be made here too.
std::string ended_at_once(int second, const char* user = "alice") {
  return fmt::format(
      "{} warn the student app ended at once as already running, yet none is connected; this PC cannot be locked "
      "user={}",
      second, user);
}

TEST(Watchdog, StartsTheStudentAppWhereNoneIsConnected) {
  const std::string cannot = "could not start /opt/lab/pupilbay: No such file or directory";
  const std::string cannot_logged = "warn could not start the student app: " + cannot + " user=alice";
  struct Case {
    const char* name;
    bool program = true;
    LaunchScript launch;
    std::vector<Bench::Event> events;
    int seconds;
    // The whole timeline up to `seconds`, so an extra start or warning fails the case as much as a
    // missing one.
    std::vector<std::string> want;
  };
  // Ticks fall on multiples of 5, which sets the numbers. A sign-in at 3 is first seen at 5, so
  // the grace ends at 20. A failed query at 10 clears the grace; it begins again at 15 and ends at
  // 30. Bob, seen at 50, has waited his 15 s at 65, but the last start was at 45 and the 30 s gap
  // holds him until 75. Likewise, after a leave at 85 the grace ends at 100, yet the start of 75
  // moves the next to 105.
  const Case cases[] = {
      {.name = "no program file beside the agent",
       .program = false,
       .events = {at(0, sign_in(kAlice))},
       .seconds = 120,
       .want = {}},
      {.name = "nobody signed in, for minutes", .events = {}, .seconds = 600, .want = {}},
      {.name = "signed in, no app: 15 whole seconds after first seen, then every 30 s",
       .events = {at(3, sign_in(kAlice))},
       .seconds = 85,
       .want = {started(20), "50 end start 1", started(50), "80 end start 2", started(80)}},
      {.name = "an app of that uid connects 10 s after sign-in, and the grace starts again when it leaves",
       .events = {at(0, sign_in(kAlice)), at(10, connect(kAlice)), at(30, leave(kAlice))},
       .seconds = 60,
       .want = {started(45)}},
      {.name = "only an app of another uid",
       .events = {at(0, connect(kBob)), at(0, sign_in(kAlice))},
       .seconds = 20,
       .want = {started(15)}},
      {.name = "the app away for 10 s",
       .events = {at(0, sign_in(kAlice)), at(0, connect(kAlice)), at(21, leave(kAlice)), at(31, connect(kAlice))},
       .seconds = 120,
       .want = {}},
      {.name = "the launcher fails",
       .launch = {.fails = cannot},
       .events = {at(0, sign_in(kAlice))},
       .seconds = 50,
       .want = {started(15), "15 " + cannot_logged, started(45), "45 " + cannot_logged}},
      {.name = "the session query fails: as if nobody were signed in",
       .events = {at(0, sign_in(kAlice)), at(8, query_fails(true)), at(12, query_fails(false))},
       .seconds = 40,
       .want = {started(30)}},
      {.name = "the started app connects although a process of the student's holds its lock",
       .launch = {.connects = 2},
       .events = {at(0, sign_in(kAlice))},
       .seconds = 120,
       .want = {started(15)}},
      {.name = "a start still running with no app connected is ended before the next",
       .events = {at(0, sign_in(kAlice))},
       .seconds = 80,
       .want = {started(15), "45 end start 1", started(45), "75 end start 2", started(75)}},
      {.name = "a started app ends at once with status 0, no app connected",
       .launch = {.ends = std::pair{0, 0}},
       .events = {at(0, sign_in(kAlice))},
       .seconds = 50,
       .want = {started(15), ended_at_once(20), started(45)}},
      {.name = "the same at every later attempt; an app of the session connecting allows the warning again",
       .launch = {.ends = std::pair{0, 0}},
       .events = {at(0, sign_in(kAlice)), at(80, connect(kAlice)), at(85, leave(kAlice))},
       .seconds = 110,
       .want = {started(15), ended_at_once(20), started(45), started(75), started(105), ended_at_once(110)}},
      {.name = "the same, and another session allows the warning again",
       .launch = {.ends = std::pair{0, 0}},
       .events = {at(0, sign_in(kAlice)), at(50, sign_in(kBob))},
       .seconds = 100,
       .want = {started(15), ended_at_once(20), started(45), started(75, "bob"), ended_at_once(80, "bob")}},
      {.name = "a started app ends with 0 after an app of the session connected",
       .launch = {.ends = std::pair{15, 0}, .connects = 2},
       .events = {at(0, sign_in(kAlice)), at(30, leave(kAlice))},
       .seconds = 50,
       .want = {started(15), started(45)}},
      {.name = "a started app ends with 1",
       .launch = {.ends = std::pair{0, 1}},
       .events = {at(0, sign_in(kAlice))},
       .seconds = 50,
       .want = {started(15), started(45)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.launch, c.events, c.seconds);
    std::size_t said = 0;
    // The observer is global and holds references to this round's bench and counter. Warnings go
    // into the timeline at the second they are logged; lines of other targets are dropped.
    lab::log::set_observer([&bench, &said](lab::log::Level level, std::string_view target, std::string_view message) {
      if (target != "lab_agent::watchdog") return;
      if (level >= lab::log::Level::warn) bench.note(fmt::format("{} {}", lab::log::level_name(level), message));
      // Each start that made a process says so, with the user.
      if (level == lab::log::Level::info && message.starts_with("student app was not running; started it user="))
        ++said;
    });
    bench.run(c.program ? std::optional(kProgram) : std::nullopt);
    // Cleared before bench and said go out of scope, or a later log line would write to destroyed
    // objects.
    lab::log::set_observer({});
    EXPECT_EQ(bench.timeline(), c.want);
    std::size_t made = 0;
    // A wanted line such as "15 start /opt/..." counts, while "45 end start 1" has no slash after
    // "start" and does not. A failing launcher makes no process, so its starts count as none.
    for (const auto& line : c.want) made += line.find(" start /") != std::string::npos && !c.launch.fails ? 1 : 0;
    EXPECT_EQ(said, made);
    if (c.program) {
      // A look every 5 s, the first at once.
      EXPECT_EQ(bench.desktop().lookups(), c.seconds / 5 + 1);
    } else {
      EXPECT_EQ(bench.desktop().lookups(), 0);
    }
  }
}

TEST(Watchdog, StudentAppPathIsTheProgramBesideTheAgent) {
  TempFolder folder;
  const auto agent = folder / "seatwarden";
  { std::ofstream(agent) << "agent"; }
  EXPECT_EQ(student_app_beside(agent, "pupilbay"), std::nullopt);
  { std::ofstream(folder / "pupilbay") << "app"; }
  EXPECT_EQ(student_app_beside(agent, "pupilbay"), folder / "pupilbay");
  // A bare file name has no parent path, so there is no folder to look in.
  EXPECT_EQ(student_app_beside("seatwarden", "pupilbay"), std::nullopt);
  // The test program's own folder holds no student app.
  EXPECT_EQ(student_app_path(), std::nullopt);
}

}  // namespace
}  // namespace lab::agent::pc
