/*
 * Runs one named load scenario against a hub and fills a Row with targets, figures and notes. Each
 * scenario follows the same path: set sizes and targets, open a Lab, bring the PCs online, take a
 * baseline, apply the load, then work out the figures from differences. Lab owns the hub, the PC
 * fleet and the consoles, and writes the reason for a failed step into the Row. A step that fails
 * ends the scenario early, and run_scenario() then marks the row incomplete. Scenarios run on the
 * caller's thread and sleep there while the fleet works on its own.
 */
#include "labsim/scenarios.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "hub/testing/test_agent.hpp"
#include "labsim/pc_fleet.hpp"
#include "labsim/picture.hpp"
#include "labsim/probe.hpp"
#include "labsim/stats.hpp"

namespace lab::labsim {

namespace pr = protocol;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls `done` every 20 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void progress(const std::string& text) {
  std::fprintf(stderr, "labsim: %s\n", text.c_str());
}

// One run's hub, PCs and consoles.
class Lab {
 public:
  // Keeps references, so the settings and the row must outlive the Lab.
  Lab(const Settings& settings, Row& row) : settings_(settings), row_(row) {}

  // Starts (or attaches to) the hub, makes `pcs` PC identities and enrols
  // them, and signs `consoles` consoles in.
  bool open(std::size_t pcs, std::size_t consoles) {
    hub_ = settings_.attach ? LabHub::attach(*settings_.attach) : LabHub::start(settings_.tutorbay);
    if (!hub_->serving()) return fail("the hub did not start serving: " + hub_->log());
    // Without a pid the scenario still runs; sample() gives none and the figures that need /proc
    // are left out.
    if (!hub_->pid()) row_.notes.push_back("the hub's process was not found: no /proc figures");
    auto lab = hub::testing::TestLab::from_data_folder(hub_->data_folder());
    if (!lab) return fail("read the lab CA: " + lab.error().describe());
    progress("making " + std::to_string(pcs) + " PC certificates");
    std::vector<hub::testing::AgentIdentity> identities;
    for (std::size_t k = 1; k <= pcs; ++k) {
      char id[16];
      // Four digits are the minimum width: 7 gives "SIM-0007", 12345 gives "SIM-12345".
      std::snprintf(id, sizeof id, "SIM-%04zu", k);
      auto identity = lab->identity(id);
      if (!identity) return fail("make a PC certificate: " + identity.error().describe());
      ids_.push_back(id);
      identities.push_back(std::move(*identity));
    }
    // Enrolled before the identities are moved into the fleet, and so before a PC can try to
    // connect with one.
    if (auto enrolled = hub::testing::enrol(hub_->data_folder(), identities, wall_ms()); !enrolled) {
      return fail("enrol the PCs: " + enrolled.error().describe());
    }
    fleet_ =
        std::make_unique<PcFleet>(hub_->agent_address(), std::move(identities), padded_jpeg(settings_.thumb_bytes));
    return sign_in(consoles);
  }

  bool sign_in(std::size_t consoles) {
    // The restart scenario calls this a second time: consoles signed in to the stopped hub are
    // dropped before new ones are opened.
    consoles_.clear();
    for (std::size_t k = 0; k < consoles; ++k) {
      auto console = SimConsole::open(hub_->console_port(), settings_.credentials);
      if (!console) return fail("sign a console in: " + console.error().describe());
      consoles_.push_back(std::move(*console));
    }
    return true;
  }

  // Starts the PCs and waits until every one is online, in the consoles'
  // view too.
  bool bring_online() {
    progress("connecting " + std::to_string(ids_.size()) + " PCs");
    // Spreads the first connections by 2 ms per PC, up to 2 s: 500 PCs start within 1 s, 1000 or
    // more within 2 s.
    fleet_->start(std::chrono::milliseconds(std::min<std::size_t>(ids_.size() * 2, 2000)));
    // The time allowed grows with the fleet: 30 s plus 50 ms per PC, so 80 s for 1000 PCs.
    if (!all_online(std::chrono::milliseconds(30'000 + 50 * ids_.size()))) {
      row_.complete = false;
      return fail("only " + std::to_string(fleet_->online()) + " of " + std::to_string(ids_.size()) +
                  " PCs came online (" + std::to_string(fleet_->counts().connect_failures) + " failed connections)");
    }
    return true;
  }

  bool all_online(std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          // The fleet's own count is the cheap test and comes first. A PC can be welcomed before
          // the consoles have heard of it, so each console must show the full number as well. "At
          // least" allows for other PCs on a hub that labsim attached to.
          if (fleet_->online() < ids_.size()) return false;
          return std::all_of(consoles_.begin(), consoles_.end(),
                             [&](const auto& console) { return console->online() >= ids_.size(); });
        },
        limit);
  }

  std::optional<ProcessSample> sample() const {
    auto pid = hub_->pid();
    return pid ? sample_process(*pid) : std::nullopt;
  }

  // A command to every online PC from the first console.
  Answered command(pr::Action action, std::chrono::milliseconds limit = 15s) {
    // Blocks on the answer, so a scenario has one command under way at a time. It needs at least
    // one console signed in.
    return consoles_.front()->request(pr::msg::Command{.targets = {}, .action = std::move(action)}, limit).get();
  }

  bool fail(std::string why) {
    // Returns false so that a step can record its reason and leave in one statement.
    row_.failure = std::move(why);
    return false;
  }

  LabHub& hub() { return *hub_; }
  PcFleet& fleet() { return *fleet_; }
  std::vector<std::unique_ptr<SimConsole>>& consoles() { return consoles_; }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  const Settings& settings_;
  Row& row_;
  // Members are destroyed in reverse order, so the consoles and the fleet go before the hub they
  // are connected to.
  std::unique_ptr<LabHub> hub_;
  std::unique_ptr<PcFleet> fleet_;
  std::vector<std::unique_ptr<SimConsole>> consoles_;
  std::vector<std::string> ids_;
};

// The hub's result of a command, none when it gave none.
const pr::CommandResult* result_of(const Answered& answered) {
  if (!answered.event) return nullptr;
  // The pointer returned points into `answered`, which must outlive it. An event of another type
  // counts as no result.
  auto* result = std::get_if<pr::ev::CommandResult>(&*answered.event);
  return result ? &result->result : nullptr;
}

std::size_t count_or(const std::optional<std::size_t>& given, std::size_t fallback) {
  return given.value_or(fallback);
}

std::chrono::seconds span_or(const std::optional<std::chrono::seconds>& given, std::chrono::seconds fallback) {
  return given.value_or(fallback);
}

double mb(std::uint64_t kb) {
  return static_cast<double>(kb) / 1024.0;
}

// --- idle: N PCs reporting every 5 s, consoles signed in -------------------

void idle(const Settings& settings, Row& row) {
  row.pcs = count_or(settings.pcs, 1000);
  row.consoles = count_or(settings.consoles, 2);
  const auto span = span_or(settings.seconds, 60s);
  row.targets = {{"hub RSS (MB)", Compare::at_most, 150, "<= 150 MB"},
                 {"hub CPU (% of one core)", Compare::at_most, 10, "<= 10 %"}};
  Lab lab(settings, row);
  if (!lab.open(row.pcs, row.consoles)) return;
  std::this_thread::sleep_for(1s);
  // The baseline is taken with the consoles signed in but no simulated PC connected, so that the
  // growth up to the end sample can be put down to the PCs.
  const auto before = lab.sample();
  if (!lab.bring_online()) return;
  // Let the burst of connections settle before the window.
  std::this_thread::sleep_for(5s);
  progress("idle for " + std::to_string(span.count()) + " s");
  // Summed over the consoles: a snapshot that reaches two consoles counts twice.
  auto snapshots = [&] {
    std::uint64_t sum = 0;
    for (const auto& console : lab.consoles()) sum += console->snapshots();
    return sum;
  };
  const std::uint64_t snapshots_before = snapshots();
  const auto start = lab.sample();
  std::this_thread::sleep_for(span);
  const auto end = lab.sample();
  const std::uint64_t lag_snapshots = snapshots() - snapshots_before;
  // The figures are still worked out, but the row is marked incomplete, since the load was lower
  // than it claims.
  if (lab.fleet().online() < row.pcs) {
    row.complete = false;
    row.notes.push_back(std::to_string(row.pcs - lab.fleet().online()) + " PCs dropped during the run");
  }
  if (before && start && end) {
    // The per-PC figure is the growth since the baseline shared out: from 51200 KB to 153600 KB
    // with 1000 PCs is 102.4 KB each. The CPU figure covers just the window from `start` to `end`,
    // without the burst of connections.
    row.figures = {{"hub RSS (MB)", mb(end->rss_kb)},
                   {"per-PC RSS (KB)", (static_cast<double>(end->rss_kb) - static_cast<double>(before->rss_kb)) /
                                           static_cast<double>(row.pcs)},
                   {"hub RSS without PCs (MB)", mb(before->rss_kb)},
                   {"hub CPU (% of one core)", cpu_percent(*start, *end)},
                   {"hub open files", static_cast<double>(end->open_files)},
                   {"lag snapshots to the consoles", static_cast<double>(lag_snapshots)}};
  }
}

// --- lock: lock all, unlock all, R rounds ------------------------------------

void lock(const Settings& settings, Row& row) {
  row.pcs = count_or(settings.pcs, 500);
  row.consoles = count_or(settings.consoles, 2);
  const int rounds = settings.rounds.value_or(20);
  row.targets = {{"command_result p99 (ms)", Compare::at_most, 250, "<= 250 ms"}};
  Lab lab(settings, row);
  if (!lab.open(row.pcs, row.consoles) || !lab.bring_online()) return;
  std::this_thread::sleep_for(1s);
  progress(std::to_string(rounds) + " rounds of lock all, unlock all");
  std::vector<double> round_trips;
  std::size_t missing = 0;
  std::size_t short_results = 0;
  // Sends one command and files its outcome. An unanswered command has no round trip to add, so it
  // is counted apart and the percentiles cover answered commands alone.
  auto one = [&](pr::Action action) {
    auto answered = lab.command(std::move(action));
    const pr::CommandResult* result = result_of(answered);
    if (!result) {
      ++missing;
      return;
    }
    round_trips.push_back(answered.round_trip_ms);
    // A result that reports fewer PCs than the run has still counts towards the times; it leads to
    // a note, not to an incomplete row.
    if (result->ok < row.pcs) ++short_results;
  };
  // Locking and unlocking in turn makes each command change the PCs' state. 20 rounds and the
  // message after them give up to 41 results.
  for (int round = 0; round < rounds; ++round) {
    one(pr::action::Lock{});
    one(pr::action::Unlock{});
  }
  one(pr::action::Message{.text = "Please save your work."});
  if (missing > 0) {
    row.complete = false;
    row.notes.push_back(std::to_string(missing) + " commands got no command_result");
  }
  if (short_results > 0) {
    row.notes.push_back(std::to_string(short_results) + " results had fewer than " + std::to_string(row.pcs) +
                        " PCs ok");
  }
  const auto times = percentiles(round_trips);
  row.figures = {
      {"command_result p50 (ms)", times.p50},        {"command_result p95 (ms)", times.p95},
      {"command_result p99 (ms)", times.p99},        {"command_result max (ms)", times.max},
      {"results", static_cast<double>(times.count)}, {"acks from PCs", static_cast<double>(lab.fleet().counts().acks)}};
}

// --- thumbs: PCs watched in a class by the consoles --------------------------

void thumbs(const Settings& settings, Row& row) {
  row.pcs = count_or(settings.pcs, 60);
  row.consoles = count_or(settings.consoles, 2);
  const auto span = span_or(settings.seconds, 60s);
  row.targets = {{"hub CPU relaying (% of one core)", Compare::at_most, 5, "<= 5 %"},
                 {"relay p99 (ms)", Compare::at_most, 20, "<= 20 ms"}};
  Lab lab(settings, row);
  if (!lab.open(row.pcs, row.consoles) || !lab.bring_online()) return;
  auto& consoles = lab.consoles();
  auto started = consoles.front()->request(pr::msg::StartClass{.name = "Simulated class"}, 10s).get();
  // Noted but not fatal: whether the PCs are asked for thumbnails is what decides below.
  if (!started.event) {
    row.notes.push_back("start_class: no answer");
  }
  for (auto& console : consoles) console->send(pr::msg::Watch{.devices = lab.ids()});
  // The fleet counts watch messages as they reach the PCs, so this waits for the request to travel
  // from console to hub to PC.
  const bool asked = wait_until([&] { return lab.fleet().counts().watches >= row.pcs; }, 10s);
  if (!asked) {
    // With no thumbnails flowing there is nothing to measure, so the targets are marked unanswered
    // rather than missed.
    for (auto& target : row.targets) target.answered = false;
    row.notes.push_back("watch: no PC was asked for thumbnails within 10 s (" +
                        std::to_string(lab.fleet().counts().watches) + " of " + std::to_string(row.pcs) + ")");
    return;
  }
  std::this_thread::sleep_for(3s);
  // Throws away the relay times of the 3 s start-up, so the percentiles cover the measured window.
  for (auto& console : consoles) (void)console->take_relay_ms();
  progress("relaying thumbnails for " + std::to_string(span.count()) + " s");
  const auto sent_before = lab.fleet().counts().thumbnails;
  const auto start = lab.sample();
  std::this_thread::sleep_for(span);
  const auto end = lab.sample();
  const auto sent = lab.fleet().counts().thumbnails - sent_before;
  std::vector<double> relays;
  for (auto& console : consoles) {
    auto taken = console->take_relay_ms();
    // The times of the consoles are pooled before the percentiles are taken. With two consoles a
    // thumbnail relayed to both adds two times, so "pictures received" can exceed "thumbnails
    // sent".
    relays.insert(relays.end(), taken.begin(), taken.end());
  }
  const auto times = percentiles(relays);
  row.figures = {{"relay p50 (ms)", times.p50},
                 {"relay p95 (ms)", times.p95},
                 {"relay p99 (ms)", times.p99},
                 {"relay max (ms)", times.max},
                 {"thumbnails sent", static_cast<double>(sent)},
                 {"pictures received", static_cast<double>(times.count)}};
  if (start && end) row.figures.push_back({"hub CPU relaying (% of one core)", cpu_percent(*start, *end)});
  // Undoes what the run set up: an empty device list ends the watch, then the class is ended.
  for (auto& console : consoles) console->send(pr::msg::Watch{.devices = {}});
  (void)consoles.front()->request(pr::msg::EndClass{}, 10s).get();
}

// --- restart: SIGTERM the hub, start it again --------------------------------

void restart(const Settings& settings, Row& row) {
  row.pcs = count_or(settings.pcs, 500);
  row.consoles = count_or(settings.consoles, 2);
  row.targets = {{"all online after listening (s)", Compare::at_most, 10, "<= 10 s"}};
  // Checked before a Lab exists, so nothing has been started or enrolled when the scenario
  // refuses.
  if (settings.attach) {
    row.failure = "needs a hub labsim starts itself (not --hub)";
    return;
  }
  Lab lab(settings, row);
  if (!lab.open(row.pcs, row.consoles) || !lab.bring_online()) return;
  std::this_thread::sleep_for(1s);
  progress("restarting the hub");
  const auto stopping = Clock::now();
  // The fleet keeps running while the hub is down; its PCs go on trying to join, and their return
  // is what is measured.
  if (!lab.hub().stop()) {
    row.complete = false;
    row.failure = "the hub did not exit within 30 s of SIGTERM";
    return;
  }
  const double stop_took = seconds_since(stopping);
  if (!lab.hub().start_again()) {
    row.complete = false;
    row.failure = "the hub did not listen again: " + lab.hub().log();
    return;
  }
  // Zero point of the two figures below. The time the hub takes to stop and to start is not part
  // of them.
  const auto listening = Clock::now();
  if (!lab.sign_in(row.consoles)) {
    row.complete = false;
    return;
  }
  const double signed_in = seconds_since(listening);
  const bool back = lab.all_online(std::chrono::milliseconds(60'000));
  // Includes the time the consoles took to sign in, because all_online() also asks for their view.
  const double all_back = seconds_since(listening);
  // NaN stands in when the PCs did not all come back: it compares false with any limit, where the
  // elapsed 60 s would look like a measured time.
  row.figures = {{"stop took (s)", stop_took},
                 {"consoles signed in after (s)", signed_in},
                 {"all online after listening (s)", back ? all_back : std::nan("")}};
  if (!back) {
    row.complete = false;
    row.notes.push_back("only " + std::to_string(lab.fleet().online()) + " PCs came back within 60 s");
  }
}

// --- churn: PCs reconnecting at random ---------------------------------------

void churn(const Settings& settings, Row& row) {
  row.pcs = count_or(settings.pcs, 500);
  row.consoles = count_or(settings.consoles, 2);
  const auto span = span_or(settings.seconds, 600s);
  // A fifth of the run, at most a minute: a run of 600 s warms up for 60 s, one of 100 s for 20 s.
  const auto warm_up = std::min<std::chrono::seconds>(60s, span / 5);
  row.targets = {{"RSS change after warm-up (%)", Compare::within, 5, "within +-5 %"},
                 {"open files over start", Compare::at_most, 0, "back to the start figure"},
                 {"lost acks", Compare::at_most, 0, "none"}};
  Lab lab(settings, row);
  if (!lab.open(row.pcs, row.consoles) || !lab.bring_online()) return;
  std::this_thread::sleep_for(2s);
  const auto first = lab.sample();
  progress("churning for " + std::to_string(span.count()) + " s");
  // A fixed seed, so the sequence of random draws repeats from run to run.
  std::mt19937 random(4242);
  std::vector<double> rss;
  std::optional<double> settled;
  double worst = 0;
  std::uint64_t lost = 0;
  std::size_t commands = 0;
  std::size_t unanswered = 0;
  std::size_t unaccounted = 0;
  std::uint64_t dropped_acked = 0;
  std::uint64_t hub_acks = 0;
  const auto start = Clock::now();
  for (int second = 1; Clock::now() - start < span; ++second) {
    // Waits for a fixed point on the clock, not for one second more. If a command holds the loop
    // for 3 s, the next passes run without sleeping until the loop has caught up, and the number
    // of churn draws still matches the time passed.
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    // On average every PC drops its connection once a minute.
    lab.fleet().churn(1.0 / 60.0, random);
    // The drops go on each second; a memory sample and a command come every tenth.
    if (second % 10 != 0) continue;
    if (auto now = lab.sample()) {
      rss.push_back(mb(now->rss_kb));
      if (Clock::now() - start >= warm_up) {
        // The first sample after the warm-up becomes the reference, and `worst` keeps the largest
        // distance from it in either direction: with 100 MB settled, 97 MB gives 3 % and a later
        // 104 MB raises it to 4 %. sample_process() gives no sample with a zero RSS, so the
        // division is sound.
        if (!settled) settled = mb(now->rss_kb);
        worst = std::max(worst, std::abs(mb(now->rss_kb) - *settled) / *settled * 100.0);
      }
    }
    // The acks and drops before this command are not its own.
    (void)lab.fleet().take_log();
    // Second 10 locks, second 20 unlocks, and so on in turn.
    pr::Action action = second % 20 == 0 ? pr::Action(pr::action::Unlock{}) : pr::Action(pr::action::Lock{});
    // Taken before the action is moved into the command; it is needed afterwards to pick this
    // command's acks out of the log.
    const std::string action_name(pr::action_name(action));
    auto answered = lab.command(std::move(action), 15s);
    ++commands;
    const pr::CommandResult* result = result_of(answered);
    if (!result) {
      ++unanswered;
      // No result: every ack of a PC that stayed connected is lost.
      std::this_thread::sleep_for(200ms);
      const auto window = command_window(lab.fleet().take_log(), action_name);
      hub_acks += window.other_acks;
      for (const auto& id : window.acked) {
        // A PC that was dropped on purpose in the same window is left out, since its ack may have
        // gone down with the connection.
        if (std::find(window.dropped.begin(), window.dropped.end(), id) == window.dropped.end()) ++lost;
      }
      continue;
    }
    // Every ack of this action written before the result arrived belongs to
    // this command (one command at a time); give the PCs' thread a moment to
    // count its last writes.
    std::this_thread::sleep_for(200ms);
    const auto window = command_window(lab.fleet().take_log(), action_name);
    hub_acks += window.other_acks;
    // Compares the acks the PCs wrote with what the hub reported. Acks of PCs dropped on purpose
    // are tallied apart from lost ones, so the churn itself does not count against the target.
    const auto tally = tally_acks(window, *result);
    lost += tally.lost;
    dropped_acked += tally.dropped_acked;
    if (!tally.accounted) ++unaccounted;
  }
  progress("waiting for every PC to come back");
  // The closing sample is compared with one taken when all PCs were online, so the fleet must be
  // complete again, with 3 s to settle, before open files are counted.
  const bool back = lab.all_online(60s);
  std::this_thread::sleep_for(3s);
  const auto last = lab.sample();
  if (!back) {
    row.complete = false;
    row.notes.push_back("only " + std::to_string(lab.fleet().online()) + " PCs came back after the churn");
  }
  if (unanswered > 0) {
    row.complete = false;
    row.notes.push_back(std::to_string(unanswered) + " of " + std::to_string(commands) + " commands got no result");
  }
  if (unaccounted > 0) {
    row.notes.push_back(std::to_string(unaccounted) + " of " + std::to_string(commands) +
                        " results did not account for every PC (sent != ok + failed, or acks missing from ok)");
  }
  const auto counts = lab.fleet().counts();
  // Each PC's first connection is not a reconnect: 5000 connects with 500 PCs make 4500.
  row.figures = {{"reconnects", static_cast<double>(counts.connects - row.pcs)},
                 {"commands", static_cast<double>(commands)},
                 {"lost acks", static_cast<double>(lost)},
                 {"acks of PCs dropped on purpose", static_cast<double>(dropped_acked)},
                 {"acks of hub re-locks, left out", static_cast<double>(hub_acks)},
                 {"commands not accounted", static_cast<double>(unaccounted + unanswered)}};
  // Missing when no sample was taken after the warm-up, as in a very short run or without /proc.
  if (settled) {
    row.figures.push_back({"RSS after warm-up (MB)", *settled});
    row.figures.push_back({"RSS change after warm-up (%)", worst});
  }
  if (first && last) {
    row.figures.push_back({"open files at start", static_cast<double>(first->open_files)});
    row.figures.push_back({"open files at end", static_cast<double>(last->open_files)});
    // Both counts become doubles before the subtraction: fewer files at the end than at the start
    // gives a negative number, where unsigned arithmetic would wrap to a huge one.
    row.figures.push_back(
        {"open files over start", static_cast<double>(last->open_files) - static_cast<double>(first->open_files)});
  }
  row.series.emplace_back("hub RSS every 10 s (MB)", std::move(rss));
}

}  // namespace

const std::vector<std::string>& scenario_names() {
  // Built on the first call and kept until the program ends, so callers may hold the reference. A
  // new scenario needs its name here and a branch in run_scenario().
  static const std::vector<std::string> names{"idle", "lock", "thumbs", "restart", "churn"};
  return names;
}

Row run_scenario(const std::string& name, const Settings& settings) {
  Row row;
  row.scenario = name;
  // The names are distinct, so at most one branch runs; a name that matches none gives a row with
  // no targets or figures.
  if (name == "idle") idle(settings, row);
  if (name == "lock") lock(settings, row);
  if (name == "thumbs") thumbs(settings, row);
  if (name == "restart") restart(settings, row);
  if (name == "churn") churn(settings, row);
  // Scenarios that return early after Lab::fail() need not clear `complete` themselves.
  if (row.failure) row.complete = false;
  return row;
}

}  // namespace lab::labsim
