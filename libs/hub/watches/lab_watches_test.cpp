// The silence and class watch and the device watch: each tick's work on a
// ManualClock, the TCP probe on loopback, and the loops' start and stop.
#include "hub/watches/lab_watches.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/testing/log_lines.hpp"
#include "hub/embed/launch.hpp"
#include "hub/testing/classes_hub.hpp"

namespace lab::hub::watches {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;
using hub::testing::ClassesHub;
using namespace std::chrono_literals;

// Drives one coroutine to its end on the calling thread: co_spawn only queues it, run() returns
// once the context has no work left, and the future then hands over the result or rethrows what
// the task threw.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  // A context that has run out of work stays stopped and run() would return at once, so it is
  // restarted before each use.
  io.restart();
  io.run();
  return done.get();
}

// pc-on's address is probed for real (nothing listens on port 7 of
// 127.0.0.1, so it refuses); any other address is answered here, never sent
// anywhere.
asio::awaitable<bool> answer_probe(std::shared_ptr<std::vector<std::string>> asked, std::string address) {
  // Noted before the answer is chosen, so the list also counts the probes that are answered here.
  asked->push_back(address);
  if (address != "127.0.0.1") co_return false;
  auto probing = probe_pc_tcp(address, kProbeTimeout);
  co_return co_await std::move(probing);
}

// The counter comes in by value, so the coroutine's frame keeps it alive while a probe is still
// under way.
asio::awaitable<bool> count_probe(std::shared_ptr<std::atomic<int>> probes) {
  ++*probes;
  co_return false;
}

// BackgroundTasks::start also takes a way to post reports; this one fails at once, so nothing is
// sent.
asio::awaitable<Result<unsigned>> refuse_post() {
  co_return fail(Errc::io, "no reports in this test");
}

TEST(SilenceWatch, APcSilentForMoreThan15sGoesOfflineOnce) {
  lab::testing::LogLines lines;
  ClassesHub hub;
  const std::uint64_t now = hub.clock().wall_ms();
  hub.add_pc("pc-quiet");
  hub.add_pc("pc-heard");
  hub.add_pc("pc-off", {.online = false});
  // Silence has to exceed 15 000 ms: at 15 001 the PC goes offline, at exactly 15 000 it stays
  // online.
  hub.change("pc-quiet", [&](core::DeviceRecord& r) { r.pc_view.last_seen = now - 15'001; });
  hub.change("pc-heard", [&](core::DeviceRecord& r) { r.pc_view.last_seen = now - 15'000; });
  // Already offline, so even the oldest last_seen brings no event; the single event expected below
  // depends on that.
  hub.change("pc-off", [&](core::DeviceRecord& r) { r.pc_view.last_seen = 0; });
  const SilenceParts parts = hub.state().silence_parts();
  // Starting from now keeps the audit prune, due only after more than 6 hours, out of this test.
  SilenceWatch watch{.last_prune = now};

  silence_tick(parts, watch, now);
  EXPECT_EQ(hub.record("pc-quiet").pc_view.presence, pr::Presence::offline);
  EXPECT_EQ(hub.record("pc-heard").pc_view.presence, pr::Presence::online);
  // events() hands over what has gathered since the previous call, so the 0 after the second tick
  // counts that tick alone.
  auto events = hub.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<pr::ev::Device>(events[0]).device.id, "pc-quiet");
  EXPECT_EQ(std::get<pr::ev::Device>(events[0]).device.presence, pr::Presence::offline);

  silence_tick(parts, watch, now);  // not reported again
  EXPECT_EQ(hub.events().size(), 0u);
  auto silent = lines.starting(log::Level::info, "PC went silent");
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(silent[0].message, "PC went silent device=pc-quiet");
}

TEST(SilenceWatch, TheClassEndsAtFourHoursAndTheAuditIsPrunedEverySixHours) {
  ClassesHub hub;
  const std::uint64_t start = hub.clock().wall_ms();
  // A row older than the 90 days kept, written on a clock set back.
  hub.clock().set_wall_ms(start - 91ULL * 86'400'000);
  // The row takes its time from the clock set back 91 days, one day past the limit, so the first
  // prune has to remove it.
  hub.state().audit.record("Ann (admin)", "old_row", "", 0, 0, std::nullopt);
  // Put right before the class starts; otherwise the class would count as 91 days old and end on
  // the first tick.
  hub.clock().set_wall_ms(start);
  ASSERT_EQ(classes::handle_start_class(hub.classes(), "Ann (teacher)", "Ann", "Maths"), std::nullopt);
  (void)hub.events();
  const SilenceParts parts = hub.state().silence_parts();
  SilenceWatch watch{.last_prune = start};

  // `at` is the time handed to silence_tick, while the hub's own clock stays at the start; the two
  // flags are the state expected after that tick.
  struct Tick {
    std::uint64_t at;
    bool class_runs;
    bool old_row_kept;
  };
  // The rows are one run in rising time, not separate cases: class, audit and last_prune carry
  // over from each row to the next.
  const Tick kTicks[] = {
      {start, true, true},                 // the first tick prunes nothing
      {start + 14'399'999, true, true},    // not yet 4 hours
      {start + 14'400'000, false, true},   // 4 hours: the class ends on this tick
      {start + 21'600'000, false, true},   // exactly 6 hours: not more than 6
      {start + 21'600'001, false, false},  // the first prune
  };
  for (const auto& tick : kTicks) {
    SCOPED_TRACE(tick.at - start);
    silence_tick(parts, watch, tick.at);
    EXPECT_EQ(hub.state().running_class.current().has_value(), tick.class_runs);
    // The watching state keeps its own copy of whether a class runs, and it has to change on the
    // same tick, or watching by non-admins would go on counting.
    EXPECT_EQ(hub.state().watching.class_running(), tick.class_runs);
    EXPECT_EQ(hub.rows("old_row").size(), tick.old_row_kept ? 1u : 0u);
  }
  // The mark moves to the tick that pruned, 1 ms after the 6 hours, not to the moment the 6 hours
  // were up.
  EXPECT_EQ(watch.last_prune, start + 21'600'001);
  // The events of the class start were taken before the ticks, so only its end is left; the prune
  // adds none.
  EXPECT_EQ(hub.events(), std::vector<pr::ConsoleEvent>{pr::ev::Class{}});
  // Two more ticks follow the one that ended the class, so a single row shows that it ends once.
  auto ended = hub.rows("end_class");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].actor, "PLOVEN Lab");
  EXPECT_EQ(ended[0].detail, std::optional<std::string>("Maths · ended by itself after 4 hours"));
}

TEST(DeviceWatch, AProbedPcThatIsOnButSilentIsMissingAndOneThatIsNotIsOffline) {
  lab::testing::LogLines lines;
  core::HubConfig config;
  config.probe_loopback = true;
  ClassesHub hub(config);
  hub.add_pc("pc-on", {.online = false, .peer = "127.0.0.1"});
  hub.add_pc("pc-gone", {.online = false, .peer = "10.9.9.9"});
  hub.add_pc("pc-never", {.online = false});  // no address: never probed
  hub.add_pc("pc-online", {.peer = "10.9.9.10"});
  // Starts as missing, so the failed probe has a change to make: back to offline.
  hub.change("pc-gone", [](core::DeviceRecord& r) { r.pc_view.presence = pr::Presence::missing; });

  // Of the four PCs the online one and the one without an address drop out; pc-gone comes first
  // although pc-on was added before it.
  const auto targets = probe_targets(hub.state().devices, true);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].device_id, "pc-gone");
  EXPECT_EQ(targets[0].address, "10.9.9.9");
  EXPECT_EQ(targets[1].address, "127.0.0.1");
  EXPECT_EQ(probe_targets(hub.state().devices, false).size(), 1u);  // loopback skipped

  auto asked = std::make_shared<std::vector<std::string>>();
  // The lambda is not a coroutine itself: it passes the list into answer_probe's frame, so a
  // waiting probe does not rely on the lambda's captures.
  const Prober prober = [asked](std::string address) { return answer_probe(asked, std::move(address)); };
  asio::io_context io;
  run(io, device_watch_tick(hub.state().device_watch_parts(), prober));
  EXPECT_EQ(asked->size(), 2u);
  EXPECT_EQ(hub.record("pc-on").pc_view.presence, pr::Presence::missing);
  EXPECT_EQ(hub.record("pc-gone").pc_view.presence, pr::Presence::offline);
  EXPECT_EQ(hub.record("pc-never").pc_view.presence, pr::Presence::offline);
  EXPECT_EQ(hub.record("pc-online").pc_view.presence, pr::Presence::online);
  auto warned = lines.starting(log::Level::warn, "PC is on but its agent is silent");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "PC is on but its agent is silent device=pc-on host=host-pc-on");
  // One event for each PC that changed, pc-on and pc-gone; the other two cause none.
  EXPECT_EQ(hub.events().size(), 2u);

  // An online PC is left as it is, whatever the probe says.
  core::DeviceTable table = hub.state().devices.snapshot();
  EXPECT_EQ(device_watch_entry(table, "pc-online", true), std::nullopt);
  EXPECT_EQ(device_watch_entry(table, "pc-online", false), std::nullopt);
  EXPECT_EQ(device_watch_entry(table, "pc-removed", true), std::nullopt);
  EXPECT_EQ(device_watch_entry(table, "pc-on", true), std::nullopt);  // missing and on: unchanged
}

TEST(BackgroundTasks, StopEndsBothWatchesAndNoTickRunsAfterIt) {
  core::HubConfig config;
  config.probe_loopback = true;
  // With both periods at 10 ms, the 50 ms run after the stop has room for several ticks of a loop
  // that was still alive.
  config.silence_check_every = 10ms;
  config.probe_every = 10ms;
  ClassesHub hub(config);
  hub.add_pc("pc-quiet");
  hub.add_pc("pc-off", {.online = false, .peer = "127.0.0.1"});
  hub.change("pc-quiet", [&](core::DeviceRecord& r) { r.pc_view.last_seen = 0; });

  auto probes = std::make_shared<std::atomic<int>>(0);
  const Prober counting = [probes](std::string) { return count_probe(probes); };
  const usage::ReportPost no_post = [](usage::ReportRequest) { return refuse_post(); };
  asio::io_context io;
  auto pool = std::make_shared<BlockingPool>(1);
  auto tasks = embed::BackgroundTasks::start(hub.state_pointer(), pool, io.get_executor(), no_post, counting);
  // The first ticks come at once.
  for (int k = 0; k < 200 && (*probes == 0 || hub.record("pc-quiet").pc_view.presence != pr::Presence::offline); ++k)
    io.run_for(5ms);
  // The wait above ends after 200 rounds of at most 5 ms, about 1 s, so a watch that never ticks
  // fails here instead of hanging the test.
  EXPECT_GE(probes->load(), 1);
  EXPECT_EQ(hub.record("pc-quiet").pc_view.presence, pr::Presence::offline);

  // stop() makes progress only while the context runs; the 1 s run bounds it, and wait_for(0s)
  // then looks at the result without blocking.
  auto stopped = asio::co_spawn(io, tasks.stop(), asio::use_future);
  io.restart();
  io.run_for(1s);
  ASSERT_EQ(stopped.wait_for(0s), std::future_status::ready);
  const int after_stop = probes->load();
  // last_seen is still 0, so a single further silence tick would turn this PC offline again and
  // show up below.
  hub.change("pc-quiet", [&](core::DeviceRecord& r) { r.pc_view.presence = pr::Presence::online; });
  io.restart();
  io.run_for(50ms);
  EXPECT_EQ(probes->load(), after_stop);
  EXPECT_EQ(hub.record("pc-quiet").pc_view.presence, pr::Presence::online);
}

}  // namespace
}  // namespace lab::hub::watches
