#include "hub/usage/usage_sampler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/store/usage_days.hpp"
#include "hub/testing/started_state.hpp"

namespace lab::hub::usage {
namespace {

namespace pr = protocol;
using core::StoredDay;
using std::chrono::milliseconds;

// 2024-03-09 23:59:00 in EST5 (UTC-5, no summer time).
constexpr std::uint64_t kLateEvening = 1'710'046'740'000ULL;
constexpr std::uint64_t kHour = 3'600'000;

// Local hours and dates in these tests are those of a fixed zone.
class UsageSampler : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    ::setenv("TZ", "EST5", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  testing::StartedState start(const Clock& clock) { return testing::start_state(core::HubConfig{}, clock); }

 private:
  std::optional<std::string> saved_tz_;
};

struct Pc {
  std::string id;
  pr::Presence presence = pr::Presence::online;
  std::optional<std::string> user;
  std::optional<std::string> app;
};

void put_pcs(core::Devices& devices, const std::vector<Pc>& pcs) {
  core::DeviceTable table;
  for (const auto& pc : pcs) {
    core::DeviceRecord record;
    record.pc_view.id = pc.id;
    record.pc_view.hostname = pc.id;
    record.pc_view.presence = pc.presence;
    record.pc_view.user = pc.user;
    record.pc_view.app = pc.app;
    table.emplace(pc.id, std::move(record));
  }
  devices.replace_all(std::move(table));
}

enum class Login { none, valid, expired };

// A connected console of `role`, logged in as `login` says at `now`.
void add_console(accounts::LoginSessions& sessions, core::Consoles& consoles, std::uint64_t id, pr::Role role,
                 Login login, std::uint64_t now) {
  auto console = std::make_shared<core::ConsoleLogin>();
  if (login != Login::none) {
    // A session made 13 hours ago ran out an hour ago.
    const std::uint64_t made = login == Login::valid ? now : now - 13 * kHour;
    const std::string token = sessions.create("someone", role, made);
    console->log_in(core::ConsoleUser{.token = token, .name = "someone", .role = role});
  }
  consoles.add(id, std::move(console));
}

std::optional<StoredDay> stored(store::Store& days, const std::string& day) {
  auto data = store::read_usage_day(days, day);
  if (!data || !*data) return std::nullopt;
  auto read = core::read_stored_day(**data);
  if (!read) return std::nullopt;
  return *read;
}

TEST(ProgramName, TakesTheNameBeforeTheSeparatorCleaned) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> want;
  };
  const std::string fifty(50, 'x');
  const Case kCases[] = {
      {.name = "program and document", .text = "Editor \u00B7 essay.txt", .want = "Editor"},
      {.name = "only the first separator", .text = "A \u00B7 B \u00B7 C", .want = "A"},
      {.name = "begins with the separator", .text = " \u00B7 x", .want = std::nullopt},
      {.name = "no separator", .text = "Paint", .want = "Paint"},
      {.name = "dot without spaces", .text = "A\u00B7B", .want = "A\u00B7B"},
      {.name = "50 letters", .text = fifty, .want = std::string(40, 'x')},
      {.name = "trimmed of Unicode white space", .text = "\u00A0 Browser\u2007", .want = "Browser"},
      {.name = "control characters dropped", .text = "Ed\u0001it\u0085or\u007F", .want = "Editor"},
      {.name = "trimmed again after the cut", .text = std::string(39, 'y') + "  z", .want = std::string(39, 'y')},
      {.name = "only white space", .text = " \t ", .want = std::nullopt},
      {.name = "empty", .text = "", .want = std::nullopt},
      {.name = "characters, not bytes",
       .text = std::string(45, 'a').replace(0, 2, "\u00E9"),
       .want = "\u00E9" + std::string(39, 'a')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(program_name(c.text), c.want);
  }
}

TEST_F(UsageSampler, OneSampleCountsWhatItSees) {
  struct Want {
    std::uint32_t teacher_minutes = 0, busy_minutes = 0, pc_minutes = 0, student_minutes = 0, peak_pcs = 0,
                  peak_students = 0;
    std::map<std::string, std::uint32_t> programs;
    std::set<std::string> pcs;
  };
  struct Console {
    pr::Role role;
    Login login;
  };
  struct Case {
    std::string name;
    std::vector<Pc> pcs;
    std::vector<Console> consoles;
    Want want;
  };
  const auto offline = pr::Presence::offline;
  const auto missing = pr::Presence::missing;
  const Case kCases[] = {
      {.name = "an online PC without a user", .pcs = {{.id = "a"}}, .want = {.pc_minutes = 1, .peak_pcs = 1}},
      {.name = "offline and missing PCs with users count nowhere",
       .pcs = {{.id = "a", .presence = offline, .user = "u", .app = "Editor"},
               {.id = "b", .presence = missing, .user = "v", .app = "Editor"}},
       .want = {}},
      {.name = "program texts",
       .pcs = {{.id = "a", .user = "u", .app = "Editor \u00B7 essay.txt"},
               {.id = "b", .user = "v", .app = " \u00B7 x"},
               {.id = "c", .user = "w", .app = std::string(50, 'L')},
               {.id = "d", .user = "x"},
               {.id = "e", .app = "Browser"}},
       .want = {.busy_minutes = 1,
                .pc_minutes = 5,
                .student_minutes = 4,
                .peak_pcs = 5,
                .peak_students = 4,
                .programs = {{"Editor", 1}, {std::string(40, 'L'), 1}},
                .pcs = {"a", "b", "c", "d"}}},
      {.name = "three PCs in one program",
       .pcs = {{.id = "a", .user = "u", .app = "Paint"},
               {.id = "b", .user = "v", .app = "Paint \u00B7 cat.png"},
               {.id = "c", .user = "w", .app = "Paint"}},
       .want = {.busy_minutes = 1,
                .pc_minutes = 3,
                .student_minutes = 3,
                .peak_pcs = 3,
                .peak_students = 3,
                .programs = {{"Paint", 3}},
                .pcs = {"a", "b", "c"}}},
      {.name = "a console whose login expired and one not logged in",
       .consoles = {{pr::Role::teacher, Login::expired}, {pr::Role::admin, Login::none}},
       .want = {}},
      {.name = "an admin's console", .consoles = {{pr::Role::admin, Login::valid}}, .want = {.teacher_minutes = 1}},
      {.name = "a teacher's console after an expired one",
       .consoles = {{pr::Role::admin, Login::expired}, {pr::Role::teacher, Login::valid}},
       .want = {.teacher_minutes = 1}},
  };
  ManualClock clock(kLateEvening - kHour);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto state = start(clock);
    ASSERT_TRUE(state);
    put_pcs(state->devices, c.pcs);
    std::uint64_t id = 1;
    for (const auto& console : c.consoles)
      add_console(state->sessions, state->consoles, id++, console.role, console.login, clock.wall_ms());
    take_sample(state->sample_parts(), clock.wall_ms());
    const core::UsageState usage = state->usage.snapshot();
    const StoredDay& day = usage.record;
    EXPECT_EQ(day.counts.minutes_on, 1u);
    EXPECT_EQ(day.counts.teacher_minutes, c.want.teacher_minutes);
    EXPECT_EQ(day.counts.busy_minutes, c.want.busy_minutes);
    EXPECT_EQ(day.counts.pc_minutes, c.want.pc_minutes);
    EXPECT_EQ(day.counts.student_minutes, c.want.student_minutes);
    EXPECT_EQ(day.counts.peak_pcs, c.want.peak_pcs);
    EXPECT_EQ(day.counts.peak_students, c.want.peak_students);
    EXPECT_EQ(day.programs, c.want.programs);
    EXPECT_EQ(day.pcs, c.want.pcs);
    EXPECT_EQ(day.counts.pcs_used, c.want.pcs.size());
    std::vector<std::uint32_t> hours(24, 0);
    if (c.want.busy_minutes > 0) hours[22] = 1;  // 22:59 local
    EXPECT_EQ(day.hours, hours);
    EXPECT_EQ(usage.unsaved_ticks, 1u);
  }
}

TEST_F(UsageSampler, PeaksKeepTheLargestAndProgramsStopAt200Names) {
  ManualClock clock(kLateEvening - kHour);
  auto state = start(clock);
  ASSERT_TRUE(state);
  state->usage.change_today(clock.wall_ms(), [](core::UsageState& usage) {
    for (int i = 0; i < 200; ++i) usage.record.programs.emplace("p" + std::to_string(1000 + i), 1);
    usage.record.counts.peak_pcs = 9;
    return false;
  });
  put_pcs(state->devices, {{.id = "a", .user = "u", .app = "New"}, {.id = "b", .user = "v", .app = "p1000"}});
  take_sample(state->sample_parts(), clock.wall_ms());
  const StoredDay day = state->usage.snapshot().record;
  EXPECT_EQ(day.programs.size(), 200u);
  EXPECT_FALSE(day.programs.contains("New"));
  EXPECT_EQ(day.programs.at("p1000"), 2u);
  EXPECT_EQ(day.counts.peak_pcs, 9u);
  EXPECT_EQ(day.counts.peak_students, 2u);
}

TEST_F(UsageSampler, SamplesFillTheLocalHourOfEach) {
  // 10:59:30 and 11:00:30 local time on 2024-03-09.
  const std::uint64_t before_eleven = kLateEvening - 46'770'000;
  ManualClock clock(before_eleven);
  auto state = start(clock);
  ASSERT_TRUE(state);
  put_pcs(state->devices, {{.id = "a", .user = "u"}});
  take_sample(state->sample_parts(), before_eleven);
  take_sample(state->sample_parts(), before_eleven + 60'000);
  const StoredDay day = state->usage.snapshot().record;
  std::vector<std::uint32_t> hours(24, 0);
  hours[10] = 1;
  hours[11] = 1;
  EXPECT_EQ(day.hours, hours);
  EXPECT_EQ(day.counts.busy_minutes, 2u);
  EXPECT_EQ(day.counts.pcs_used, 1u);
}

TEST_F(UsageSampler, RecordIsSavedAtEveryFifthSampleAndAtMidnight) {
  ManualClock clock(kLateEvening - 20 * 60'000);
  auto state = start(clock);
  ASSERT_TRUE(state);
  const std::vector<std::uint32_t> saved_after = {0, 0, 0, 0, 5, 5, 5, 5, 5, 10};
  for (std::size_t i = 0; i < saved_after.size(); ++i) {
    SCOPED_TRACE(i + 1);
    take_sample(state->sample_parts(), clock.wall_ms());
    clock.advance(milliseconds(60'000));
    EXPECT_EQ(stored(state->store, "2024-03-09")->counts.minutes_on, saved_after[i]);
  }
  // Two more before midnight, then the first sample of the new day saves
  // the old one and counts in the new.
  take_sample(state->sample_parts(), clock.wall_ms());
  take_sample(state->sample_parts(), clock.wall_ms());
  EXPECT_EQ(stored(state->store, "2024-03-09")->counts.minutes_on, 10u);
  take_sample(state->sample_parts(), kLateEvening + 60'000);
  EXPECT_EQ(stored(state->store, "2024-03-09")->counts.minutes_on, 12u);
  const core::UsageState usage = state->usage.snapshot();
  EXPECT_EQ(usage.record.day, "2024-03-10");
  EXPECT_EQ(usage.record.counts.minutes_on, 1u);
  EXPECT_EQ(usage.unsaved_ticks, 1u);
}

TEST(UsageTimers, DueTimes) {
  using Point = Clock::SteadyPoint;
  const Point start{std::chrono::seconds(1000)};
  const milliseconds minute(60'000);
  struct Sample {
    const char* name;
    milliseconds taken;  // after the start
    milliseconds next;   // after the start
  };
  const Sample kSamples[] = {
      {"the first tick at once", milliseconds(0), milliseconds(60'000)},
      {"on time", milliseconds(60'000), milliseconds(120'000)},
      {"a little late stays on the grid", milliseconds(60'250), milliseconds(120'000)},
      {"missed ticks are skipped", milliseconds(185'000), milliseconds(240'000)},
      {"just before a tick", milliseconds(239'999), milliseconds(240'000)},
  };
  for (const auto& c : kSamples) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_sample_due(start, start + c.taken, minute), start + c.next);
  }

  const milliseconds hour(3'600'000);
  EXPECT_EQ(first_report_due(start, hour), start + milliseconds(120'000));
  EXPECT_EQ(first_report_due(start, milliseconds(30'000)), start + milliseconds(30'000));
  struct Report {
    const char* name;
    milliseconds taken;
    milliseconds next;
  };
  const Report kReports[] = {
      {"the first, on time", milliseconds(120'000), milliseconds(3'720'000)},
      {"the next, on time", milliseconds(3'720'000), milliseconds(7'320'000)},
      {"late pushes the grid back", milliseconds(7'400'000), milliseconds(11'000'000)},
  };
  for (const auto& c : kReports) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_report_due(start + c.taken, hour), start + c.next);
  }
}

}  // namespace
}  // namespace lab::hub::usage
