/*
 * Checks the date text of a usage day, its JSON rules, and how UsageBook saves, loads and merges
 * days in a started hub. The book tests set a ManualClock shortly before midnight in a fixed zone,
 * act through the hub's UsageBook and compare two views: snapshot() for the held record and
 * row_of() for the stored row. Rows needed beforehand are put into the table past the book. The
 * last tests break the store on purpose, by a dropped table, refused reads or corrupt text, and
 * check what is kept and what is logged.
 */
#include "hub/core/usage_day.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/core/usage_book.hpp"
#include "hub/store/database.hpp"
#include "hub/testing/started_state.hpp"

namespace lab::hub::core {
namespace {

// 2024-03-09 23:59:00 in EST5 (UTC-5, no summer time).
constexpr std::uint64_t kLateEvening = 1'710'046'740'000ULL;
// One of these after kLateEvening is exactly midnight, the first moment of 2024-03-10.
constexpr std::uint64_t kMinute = 60'000;

// Local dates in these tests are those of a fixed zone.
class UsageDayTest : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv replaces it. tzset makes the C library
  // take up the new zone, which localtime_r need not do by itself.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    ::setenv("TZ", "EST5", 1);
    ::tzset();
  }
  // A TZ that was not set before is removed again, so later tests in this process get the zone
  // they would have had.
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // None when TZ was not set before the test.
  std::optional<std::string> saved_tz_;
};

using store::Database;
using store::Statement;

// Reads the row past the book, so it shows what was really saved. None means that there is no row;
// a row that does not read fails the test and comes back as an empty day.
std::optional<StoredDay> row_of(store::Store& days, const std::string& day) {
  return days.with([&](Database& db) -> std::optional<StoredDay> {
    auto stmt = Statement::prepare(db, "SELECT data FROM usage_days WHERE day = ?1");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind_text(1, day).has_value());
    // value() throws when the step itself failed, so a broken query cannot pass for a missing row.
    if (!stmt->step().value()) return std::nullopt;
    auto read = read_stored_day(stmt->text(0).value());
    EXPECT_TRUE(read.has_value()) << read.error();
    return read.value_or(StoredDay{});
  });
}

std::int64_t row_count(store::Store& days) {
  return days.with([](Database& db) {
    auto stmt = Statement::prepare(db, "SELECT COUNT(*) FROM usage_days");
    EXPECT_TRUE(stmt.has_value() && stmt->step().value());
    // -1 is a number no real count gives, so a count that cannot be read fails the comparisons
    // made with it.
    return stmt->int64(0).value_or(-1);
  });
}

// Takes any text, readable or not, and replaces a row of the same date, so a test can place
// contents that the book would not write.
void put_row(store::Store& days, const std::string& day, const std::string& data) {
  days.with([&](Database& db) {
    auto stmt = Statement::prepare(db, "INSERT OR REPLACE INTO usage_days (day, data) VALUES (?1, ?2)");
    // A failed ASSERT_TRUE returns from the lambda alone, and the calling test goes on. It also
    // needs a function that returns void, so the lambda gives nothing back.
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_text(1, day).has_value() && stmt->bind_text(2, data).has_value());
    ASSERT_TRUE(stmt->step().has_value());
  });
}

// The hub comes back with its own start already counted and saved: the row of the clock's date
// exists and has hub_starts 1.
testing::StartedState start(const Clock& clock) {
  return testing::start_state(HubConfig{}, clock);
}

TEST_F(UsageDayTest, TodayTextIsTheLocalDate) {
  EXPECT_EQ(today_text(kLateEvening), "2024-03-09");
  EXPECT_EQ(today_text(kLateEvening + kMinute), "2024-03-10");
  // The epoch is 19:00 of the day before in UTC-5.
  EXPECT_EQ(today_text(0), "1969-12-31");
}

TEST(StoredDayJson, ReadingRules) {
  struct Case {
    std::string_view name, text;
    bool reads;
  };
  // Members of the day itself may be missing, but an action must have its three members, so
  // "action without ok" does not read. 4294967296 is one more than a 32-bit counter holds.
  constexpr Case kCases[] = {
      {.name = "only the day", .text = R"({"day":"2024-03-09"})", .reads = true},
      {.name = "empty object", .text = "{}", .reads = true},
      {.name = "unknown member", .text = R"({"day":"2024-03-09","weather":{"rain":[1]},"hands":2})", .reads = true},
      {.name = "members in another order", .text = R"({"pcs":["a"],"hands":1,"day":"d"})", .reads = true},
      {.name = "white space around", .text = " {\"hands\": 1}\n", .reads = true},
      {.name = "hands twice", .text = R"({"hands":1,"hands":2})", .reads = false},
      {.name = "day twice", .text = R"({"day":"a","day":"a"})", .reads = false},
      {.name = "action without ok", .text = R"({"actions":{"lock":{"times":1,"pcs":2}}})", .reads = false},
      {.name = "action with times twice",
       .text = R"({"actions":{"lock":{"times":1,"times":1,"pcs":2,"ok":2}}})",
       .reads = false},
      {.name = "counter as text", .text = R"({"hands":"3"})", .reads = false},
      {.name = "counter null", .text = R"({"hands":null})", .reads = false},
      {.name = "counter negative", .text = R"({"hands":-1})", .reads = false},
      {.name = "counter fraction", .text = R"({"hands":1.5})", .reads = false},
      {.name = "counter over 32 bits", .text = R"({"hands":4294967296})", .reads = false},
      {.name = "hours not a list", .text = R"({"hours":{}})", .reads = false},
      {.name = "program count as text", .text = R"({"programs":{"Paint":"1"}})", .reads = false},
      {.name = "pcs with a number", .text = R"({"pcs":["a",1]})", .reads = false},
      {.name = "day as number", .text = R"({"day":20240309})", .reads = false},
      {.name = "not an object", .text = R"(["2024-03-09"])", .reads = false},
      {.name = "not JSON", .text = "{\"day\":", .reads = false},
      {.name = "trailing characters", .text = "{} {}", .reads = false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_stored_day(c.text).has_value(), c.reads);
  }

  auto only_day = read_stored_day(R"({"day":"2024-03-09"})");
  ASSERT_TRUE(only_day.has_value());
  // What the text leaves out keeps its default. The hours stay empty too, since the padding to 24
  // is done by the book and not by the reader.
  EXPECT_EQ(*only_day, StoredDay{.day = "2024-03-09"});
  EXPECT_TRUE(only_day->hours.empty());
}

TEST(StoredDayJson, WritesCompactInOrderAndReadsBack) {
  // The counters have different values, so two members swapped in the member list would show in
  // the text. hub_starts holds the largest 32-bit value, and one program name has quotes that must
  // be escaped.
  StoredDay day{.day = "2024-03-09",
                .counts = {.minutes_on = 1,
                           .teacher_minutes = 2,
                           .busy_minutes = 3,
                           .pc_minutes = 4,
                           .student_minutes = 5,
                           .peak_pcs = 6,
                           .peak_students = 7,
                           .pcs_used = 8,
                           .student_sessions = 9,
                           .hands = 10,
                           .hub_starts = 4294967295u},
                .hours = {0, 3},
                .programs = {{"Word", 2}, {"Paint \"2\"", 1}},
                .actions = {{"lock", {.times = 3, .pcs = 5, .ok = 4}}, {"blank", {.times = 1, .pcs = 1, .ok = 0}}},
                .pcs = {"pc-b", "pc-a", "pc-c"}};
  const std::string text = write_stored_day(day);
  // The programs, actions and PCs were given out of order and come out sorted, because std::map
  // and std::set keep their keys in order: pc-b, pc-a, pc-c becomes pc-a, pc-b, pc-c.
  EXPECT_EQ(text, R"({"day":"2024-03-09","minutes_on":1,"teacher_minutes":2,"busy_minutes":3,"pc_minutes":4,)"
                  R"("student_minutes":5,"peak_pcs":6,"peak_students":7,"pcs_used":8,"student_sessions":9,"hands":10,)"
                  R"("hub_starts":4294967295,"hours":[0,3],"programs":{"Paint \"2\"":1,"Word":2},)"
                  R"("actions":{"blank":{"times":1,"pcs":1,"ok":0},"lock":{"times":3,"pcs":5,"ok":4}},)"
                  R"("pcs":["pc-a","pc-b","pc-c"]})");
  auto back = read_stored_day(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, day);
  EXPECT_EQ(back->pcs, (std::set<std::string>{"pc-a", "pc-b", "pc-c"}));

  // An empty day still writes its members, with zeros and empty lists, instead of leaving them
  // out.
  EXPECT_EQ(write_stored_day(StoredDay{}),
            R"({"day":"","minutes_on":0,"teacher_minutes":0,"busy_minutes":0,"pc_minutes":0,"student_minutes":0,)"
            R"("peak_pcs":0,"peak_students":0,"pcs_used":0,"student_sessions":0,"hands":0,"hub_starts":0,)"
            R"("hours":[],"programs":{},"actions":{},"pcs":[]})");
}

TEST_F(UsageDayTest, EachHubStartIsSavedAtOnce) {
  // Declared before the hubs, so it is destroyed after them and the database is closed before its
  // folder goes.
  TempFolder folder;
  // 22:59 leaves room for the five minutes below within the same date.
  ManualClock clock(kLateEvening - 60 * kMinute);
  {
    // The inner block ends the first hub before the second one opens the same folder.
    auto state = assembly::start_hub(HubConfig{.data_dir = folder.path()}, clock);
    ASSERT_TRUE(state.has_value()) << state.error().describe();
    auto row = row_of((*state)->store, "2024-03-09");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->counts.hub_starts, 1u);
    EXPECT_EQ(row->hours, std::vector<std::uint32_t>(24, 0));
    EXPECT_EQ((*state)->usage.snapshot().unsaved_ticks, 0u);
  }
  clock.advance(std::chrono::minutes(5));
  auto again = assembly::start_hub(HubConfig{.data_dir = folder.path()}, clock);
  ASSERT_TRUE(again.has_value()) << again.error().describe();
  // The second start loads the stored 1 and adds to it. A count of 2 in a single row shows that
  // the day went on instead of starting again.
  EXPECT_EQ(row_of((*again)->store, "2024-03-09")->counts.hub_starts, 2u);
  EXPECT_EQ((*again)->usage.snapshot().record.counts.hub_starts, 2u);
  EXPECT_EQ(row_count((*again)->store), 1);
}

// A state report of the PC's last user needs no store; a new user does,
// and is counted once note_user has run.
TEST_F(UsageDayTest, OnlyANewUserNeedsTheStore) {
  ManualClock clock(kLateEvening - 60 * kMinute);
  auto state = start(clock);
  ASSERT_TRUE(state);
  UsageBook& usage = state->usage;
  using User = std::optional<std::string>;
  struct Step {
    const char* device;
    User user;
    bool needs_note;
  };
  // The steps run in this order on one book, since each answer depends on the user kept by the
  // steps before it.
  const Step steps[] = {
      {"PC-1", std::nullopt, false},  // nobody, first since the start
      {"PC-1", "ann", true},          // someone after nobody
      {"PC-1", "ann", false},         // the same user again
      {"PC-2", "ann", true},          // another PC: its own last user
      {"PC-1", "ben", true},          // someone else
      {"PC-1", std::nullopt, false},  // signed out
      {"PC-1", "ben", true},          // back after nobody
  };
  // Taken from the book as the base, so the test checks only the sessions added by its own steps.
  std::uint32_t sessions = usage.snapshot().record.counts.student_sessions;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.device) + " " + step.user.value_or("nobody"));
    EXPECT_EQ(usage.needs_note(step.device, step.user), step.needs_note);
    // A new user is left for note_user: asking again gives the same answer.
    EXPECT_EQ(usage.needs_note(step.device, step.user), step.needs_note);
    if (step.needs_note) {
      usage.note_user(step.device, step.user, clock.wall_ms());
      ++sessions;
      // note_user has kept the user by now, so the same report is no longer news.
      EXPECT_FALSE(usage.needs_note(step.device, step.user));
    }
    EXPECT_EQ(usage.snapshot().record.counts.student_sessions, sessions);
  }
}

TEST_F(UsageDayTest, StoredRowOfTodayIsLoaded) {
  struct Case {
    std::string_view name, data;
    std::uint32_t hands;
    std::size_t hours;
  };
  constexpr Case kCases[] = {
      {.name = "only the day gets 24 zero hours", .data = R"({"day":"2024-03-09"})", .hands = 0, .hours = 24},
      {.name = "short hours are padded", .data = R"({"hands":3,"hours":[5,6]})", .hands = 3, .hours = 24},
      {.name = "more hours are kept",
       .data = R"({"hours":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,9]})",
       .hands = 0,
       .hours = 25},
      {.name = "an unreadable row starts a new day", .data = R"({"hands":1,"hands":1})", .hands = 0, .hours = 24},
  };
  ManualClock clock(kLateEvening);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new hub for each case, as its book must still hold 2024-03-09 when the row of the next day
    // is placed.
    auto state = start(clock);
    ASSERT_TRUE(state);
    put_row(state->store, "2024-03-10", std::string(c.data));
    // Three changes the old day holds unsaved.
    for (int i = 0; i < 3; ++i) state->usage.count(UsageEvent::hand_raised);
    // The hub start was saved at once and left 0, so just the three raised hands are unsaved.
    ASSERT_EQ(state->usage.snapshot().unsaved_ticks, 3u);
    state->usage.turn_to(kLateEvening + kMinute);
    const UsageState usage = state->usage.snapshot();
    // The rows that read name no day or, in the first case, 2024-03-09; the date they are stored
    // under wins.
    EXPECT_EQ(usage.record.day, "2024-03-10");
    // The three hands raised above belong to the old day. The first case shows this with 0; the 3
    // of the second comes from its row.
    EXPECT_EQ(usage.record.counts.hands, c.hands);
    EXPECT_EQ(usage.record.counts.hub_starts, 0u);
    EXPECT_EQ(usage.record.hours.size(), c.hours);
    EXPECT_EQ(usage.unsaved_ticks, 0u);
  }
  // The loop checks only the number of hours; this row shows that padding leaves the stored ones
  // in their places.
  auto state = start(clock);
  ASSERT_TRUE(state);
  put_row(state->store, "2024-03-10", R"({"hours":[5,6]})");
  state->usage.turn_to(kLateEvening + kMinute);
  const UsageState usage = state->usage.snapshot();
  EXPECT_EQ(usage.record.hours[0], 5u);
  EXPECT_EQ(usage.record.hours[1], 6u);
}

TEST_F(UsageDayTest, AcrossMidnightTheOldDayKeepsItsCounts) {
  ManualClock clock(kLateEvening);
  auto state = start(clock);
  ASSERT_TRUE(state);
  state->usage.count(UsageEvent::hand_raised);
  state->usage.count(UsageEvent::hand_raised);
  EXPECT_EQ(state->usage.snapshot().unsaved_ticks, 2u);
  EXPECT_EQ(row_of(state->store, "2024-03-09")->counts.hands, 0u);  // a raised hand waits for a later save

  clock.advance(std::chrono::minutes(2));
  // The clock now reads 00:01. This call first saves the old day with its 2 hands, then starts
  // 2024-03-10 and counts the third hand there.
  state->usage.count(UsageEvent::hand_raised);
  auto old_day = row_of(state->store, "2024-03-09");
  ASSERT_TRUE(old_day.has_value());
  EXPECT_EQ(old_day->counts.hands, 2u);
  EXPECT_EQ(old_day->counts.hub_starts, 1u);
  {
    const UsageState usage = state->usage.snapshot();
    EXPECT_EQ(usage.record.day, "2024-03-10");
    EXPECT_EQ(usage.record.counts.hands, 1u);
    EXPECT_EQ(usage.record.counts.hub_starts, 0u);
    EXPECT_EQ(usage.record.hours, std::vector<std::uint32_t>(24, 0));
    EXPECT_EQ(usage.unsaved_ticks, 1u);
  }
  // Starting a day writes nothing; its row appears with the first save, here the flush below.
  EXPECT_FALSE(row_of(state->store, "2024-03-10").has_value());

  state->usage.flush();
  EXPECT_EQ(row_of(state->store, "2024-03-10")->counts.hands, 1u);
  EXPECT_EQ(state->usage.snapshot().unsaved_ticks, 0u);
  // The flush went to the new date's row and left the finished day alone.
  EXPECT_EQ(row_of(state->store, "2024-03-09")->counts.hands, 2u);
}

TEST_F(UsageDayTest, NewDayWithARowGoesOnFromIt) {
  ManualClock clock(kLateEvening);
  auto state = start(clock);
  ASSERT_TRUE(state);
  put_row(state->store, "2024-03-10", R"({"day":"2024-03-10","hands":7,"pcs":["pc-1"]})");
  clock.advance(std::chrono::minutes(2));
  state->usage.count(UsageEvent::hand_raised);
  const UsageState usage = state->usage.snapshot();
  // The 7 stored hands and the one raised after midnight. Starting from zeros would give 1 and, at
  // the next save, replace the row.
  EXPECT_EQ(usage.record.counts.hands, 8u);
  EXPECT_EQ(usage.record.pcs, std::set<std::string>{"pc-1"});
}

// Collects the warnings written while it lives.
class Warnings {
 public:
  // The observer keeps a pointer to this object, so the destructor must take it out before the
  // object goes.
  Warnings() {
    log::set_observer([this](log::Level level, std::string_view, std::string_view message) {
      if (level != log::Level::warn) return;
      // Messages may be logged on another thread while lines() makes its copy.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  ~Warnings() { log::set_observer({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(UsageDayTest, EmptyDayIsNeverWritten) {
  ManualClock clock(kLateEvening);
  auto state = start(clock);
  ASSERT_TRUE(state);
  const auto rows = row_count(state->store);
  Warnings warnings;
  // Calls the function directly, because the book's own record has a date once the hub has
  // started.
  save_usage_day(state->store, StoredDay{.counts = {.hands = 5}});
  EXPECT_EQ(row_count(state->store), rows);
  EXPECT_FALSE(row_of(state->store, "").has_value());
  // An empty date is skipped silently; it does not count as a failed save.
  EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(UsageDayTest, FailedSaveIsLoggedAndKeepsTheCounts) {
  ManualClock clock(kLateEvening);
  auto state = start(clock);
  ASSERT_TRUE(state);
  state->usage.count(UsageEvent::hand_raised);
  // Dropped only after the start, which needs the table to save its hub start.
  ASSERT_TRUE(state->store.with([](Database& db) { return db.exec("DROP TABLE usage_days"); }).has_value());
  // Made after the start and the drop, so the one line expected below can come only from the
  // flush.
  Warnings warnings;
  state->usage.flush();
  const auto lines = warnings.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not save the usage counts: ")) << lines[0];
  EXPECT_NE(lines[0].find("no such table"), std::string::npos) << lines[0];
  const UsageState usage = state->usage.snapshot();
  // A failed write leaves the record in memory as it was, so a later save can still carry these
  // counts.
  EXPECT_EQ(usage.record.counts.hands, 1u);
  EXPECT_EQ(usage.record.counts.hub_starts, 1u);
}

// Refuses every SELECT on the connection while it lives: the query of
// today's row fails, while writes still work.
class RefusedReads {
 public:
  explicit RefusedReads(store::Store& days) : days_(days) { set(&refuse_select); }
  ~RefusedReads() { set(nullptr); }

 private:
  // SQLite asks this callback while it compiles a statement, and SQLITE_DENY makes the prepare
  // fail. Writing a row asks with other action codes, which pass.
  static int refuse_select(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_SELECT ? SQLITE_DENY : SQLITE_OK;
  }
  // A connection has one authorizer at a time; setting a null one removes it and lets reads
  // through again.
  void set(int (*authorizer)(void*, int, const char*, const char*, const char*, const char*)) {
    days_.with([&](Database& db) { sqlite3_set_authorizer(db.handle(), authorizer, nullptr); });
  }
  // Must outlive this object, since the destructor uses it.
  store::Store& days_;
};

TEST_F(UsageDayTest, FailedQueryOfTodayLosesNoCountAndOverwritesNoRow) {
  ManualClock clock(kLateEvening);
  auto state = start(clock);
  ASSERT_TRUE(state);
  state->usage.count(UsageEvent::hand_raised);
  put_row(state->store, "2024-03-10", R"({"day":"2024-03-10","hands":7,"hours":[0,4],"pcs":["pc-1"]})");
  {
    // Ends with the block, because row_of below needs SELECT to work again.
    RefusedReads refused(state->store);
    clock.advance(std::chrono::minutes(2));
    // The old day is saved, as writes still work, but the query for today fails. The book goes on
    // from zeros, marked unread, and counts this hand as 1.
    state->usage.count(UsageEvent::hand_raised);
    state->usage.count_student_session();
    // Tries the query again, fails and writes nothing; a write here would replace the 7 stored
    // hands with 1.
    state->usage.flush();
    const UsageState usage = state->usage.snapshot();
    EXPECT_TRUE(usage.unread);
    EXPECT_EQ(usage.record.day, "2024-03-10");
    EXPECT_EQ(usage.record.counts.hands, 1u);
  }
  // The old day was saved as it turned; today's row is as it was.
  EXPECT_EQ(row_of(state->store, "2024-03-09")->counts.hands, 1u);
  EXPECT_EQ(row_of(state->store, "2024-03-10")->counts.hands, 7u);

  // The next writer reads the row and adds what was counted meanwhile.
  state->usage.count(UsageEvent::hand_raised);
  const UsageState usage = state->usage.snapshot();
  EXPECT_FALSE(usage.unread);
  // 7 from the row and 1 held while it was unread make 8 when they are merged; the hand just
  // raised makes 9.
  EXPECT_EQ(usage.record.counts.hands, 9u);
  EXPECT_EQ(usage.record.counts.student_sessions, 1u);
  EXPECT_EQ(usage.record.pcs, std::set<std::string>{"pc-1"});
  EXPECT_EQ(usage.record.hours.size(), 24u);
  // The stored 4 plus the 0 that the held record had for that hour.
  EXPECT_EQ(usage.record.hours[1], 4u);
  // The merge changed only the record in memory; this writes it over the row, which is allowed now
  // that the row has been read.
  state->usage.flush();
  auto today = row_of(state->store, "2024-03-10");
  ASSERT_TRUE(today.has_value());
  EXPECT_EQ(today->counts.hands, 9u);
  EXPECT_EQ(today->counts.student_sessions, 1u);
}

TEST_F(UsageDayTest, UnreadableRowOfTodaySurvivesAndIsLogged) {
  ManualClock clock(kLateEvening);
  auto state = start(clock);
  ASSERT_TRUE(state);
  // A member named twice makes the whole text unreadable.
  const std::string corrupt = R"({"hands":1,"hands":1})";
  put_row(state->store, "2024-03-10", corrupt);
  clock.advance(std::chrono::minutes(2));
  // The book puts its own clock reading into the name. The manual clock stands still until it is
  // advanced, so the name is known beforehand.
  const std::string aside = "2024-03-10.unreadable-" + std::to_string(clock.wall_ms());
  Warnings warnings;
  state->usage.count(UsageEvent::hand_raised);
  state->usage.flush();
  const auto lines = warnings.lines();
  // One line for both calls: once the row is moved aside, the new day is an ordinary one and the
  // flush has nothing to report.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("usage counts of 2024-03-10 do not read; kept aside as " + aside)) << lines[0];
  EXPECT_EQ(row_of(state->store, "2024-03-10")->counts.hands, 1u);
  // Reads the raw text, because row_of would fail the test on data that does not read.
  const auto kept = state->store.with([&](Database& db) -> std::optional<std::string> {
    auto stmt = Statement::prepare(db, "SELECT data FROM usage_days WHERE day = ?1");
    if (!stmt || !stmt->bind_text(1, aside) || !stmt->step().value_or(false)) return std::nullopt;
    return stmt->text(0);
  });
  EXPECT_EQ(kept, std::optional<std::string>(corrupt));
}

}  // namespace
}  // namespace lab::hub::core
