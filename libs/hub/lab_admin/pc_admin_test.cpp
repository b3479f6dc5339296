/*
 * Tests renaming and unpairing PCs against a test hub with a real database. The fixture adds two
 * PCs, runs each handler to its end and then compares what the store, memory, the console events
 * and the audit trail hold. SQL triggers make chosen writes fail, to show what stays unchanged.
 * Reading the events also empties them, so tests call broadcast() after their preparation to see
 * only what the tested step sent.
 */
#include "hub/lab_admin/pc_admin.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "hub/core/saved_settings.hpp"
#include "hub/lab_admin/room_requests.hpp"
#include "hub/pcs/remembered_rules.hpp"
#include "hub/testing/lab_admin_hub.hpp"

namespace lab::hub::lab_admin {
namespace {

namespace pr = protocol;
using testing::LabAdminHub;

const std::string kNameRule = "Enter a PC name of up to 32 characters.";

TEST(PcName, IsTrimmedAndHoldsAtMost32CharactersWithoutControls) {
  struct Case {
    const char* name;
    std::string input;
    std::expected<std::string, std::string> want;
  };
  // 32 characters in 33 bytes, as "é" takes two in UTF-8, so a check that counted bytes would
  // refuse it.
  const std::string k32 = std::string(31, 'x') + "é";
  const Case kCases[] = {
      {"32 characters", k32, k32},
      {"33 characters", k32 + "y", std::unexpected(kNameRule)},
      {"spaces around", " \u00a0Front 1 ", std::string("Front 1")},
      {"only spaces", "   ", std::string()},
      {"a tab inside", "Front\t1", std::unexpected(kNameRule)},
      {"a C1 control", "Front\u00851", std::unexpected(kNameRule)},
      {"DEL", "Front\x7f", std::unexpected(kNameRule)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_pc_name(c.input), c.want);
  }
}

// Lets two unpairs of the same PC run side by side. `answers` is only borrowed and has to outlive
// the run of the io context.
boost::asio::awaitable<void> unpair_into(LabAdminParts parts, std::vector<std::optional<std::string>>* answers) {
  auto unpairing = handle_unpair(parts, "Ann (admin)", "pc-a", {});
  auto answer = co_await std::move(unpairing);
  answers->push_back(std::move(answer));
}

class PcAdmin : public ::testing::Test {
 protected:
  // pc-a has only its host name, while pc-b has a name of its own whose "ß" matters for the
  // lower-casing test.
  void SetUp() override {
    hub_.add_pc("pc-a", "host-a");
    hub_.add_pc("pc-b", "host-b", "Straße");
    hub_.broadcast();
  }

  std::optional<std::string> rename(const std::string& id, const std::string& name) {
    return hub_.run(handle_rename_pc(hub_.lab_parts(), "Ann (admin)", id, name));
  }
  std::optional<std::string> unpair(const std::string& id, UnpairSteps steps = {}) {
    return hub_.run(handle_unpair(hub_.lab_parts(), "Ann (admin)", id, std::move(steps)));
  }
  std::optional<std::string> stored_name(const std::string& id) {
    return hub_.text_of("SELECT name FROM devices WHERE id = '" + id + "'");
  }
  // at() throws for a PC that is not in the table, so ask this only about PCs that are still
  // known.
  std::optional<std::string> memory_name(const std::string& id) {
    return hub_.state->devices.snapshot().at(id).pc_view.name;
  }
  bool known(const std::string& id) { return hub_.state->devices.snapshot().contains(id); }
  std::optional<std::string> setting(const std::string& key) {
    return hub_.text_of("SELECT value FROM settings WHERE key = '" + key + "'");
  }

  LabAdminHub hub_;
};

TEST_F(PcAdmin, ARenameIsStoredSentAndAudited) {
  ASSERT_EQ(rename("pc-a", "  Front 1 "), std::nullopt);
  EXPECT_EQ(stored_name("pc-a"), "Front 1");
  EXPECT_EQ(memory_name("pc-a"), "Front 1");
  auto events = hub_.broadcast();
  // Asserted and not just expected, because the next line reads the first element.
  ASSERT_EQ(events.size(), 1u);
  const auto* device = std::get_if<pr::ev::Device>(&events[0]);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->device.id, "pc-a");
  EXPECT_EQ(device->device.name, "Front 1");
  auto rows = hub_.audit_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].action, "rename_pc");
  EXPECT_EQ(rows[0].targets, "Front 1");
  // pc-a had no name of its own, so the old side of the detail is its host name.
  EXPECT_EQ(rows[0].detail, "host-a → Front 1");
  EXPECT_EQ(rows[0].sent, 1u);
  EXPECT_EQ(rows[0].ok, 1u);

  // The same name again, and the host name for a PC without a name, change
  // nothing.
  const auto audit_count = hub_.audit_rows().size();
  EXPECT_EQ(rename("pc-a", "Front 1"), std::nullopt);
  hub_.add_pc("pc-c", "host-c");
  // Drops what adding pc-c sent, so the check for no events below is about the renames alone.
  hub_.broadcast();
  EXPECT_EQ(rename("pc-c", "host-c"), std::nullopt);
  EXPECT_TRUE(hub_.broadcast().empty());
  EXPECT_EQ(hub_.audit_rows().size(), audit_count);
}

TEST_F(PcAdmin, NamesAreUniqueUnderFullLowerCasing) {
  // "STRASSE" lower-cases to "strasse", not "straße": a different name.
  EXPECT_EQ(rename("pc-a", "STRASSE"), std::nullopt);
  // "STRAßE" lower-cases to "straße", the same as pc-b's "Straße", so it is refused and pc-a stays
  // "STRASSE".
  EXPECT_EQ(rename("pc-a", "STRAßE"), std::optional<std::string>("Another PC already has this name."));
  EXPECT_EQ(rename("pc-a", "HOST-B"), std::nullopt);  // pc-b's host name is not its display name
  // Without its own name pc-b would show as "host-b", which pc-a's new "HOST-B" equals in lower
  // case. Removing a name therefore passes through the uniqueness check too.
  EXPECT_EQ(rename("pc-b", ""), std::optional<std::string>("Another PC already has this name."));
  EXPECT_EQ(memory_name("pc-b"), "Straße");
}

TEST_F(PcAdmin, AFailedSaveAnswersAndChangesNothing) {
  // The trigger aborts the UPDATE inside SQLite, so the failure comes from the database itself
  // while lookups go on working.
  hub_.exec(
      "CREATE TRIGGER refuse_names BEFORE UPDATE OF name ON devices BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  // Has to exist before the rename to catch its warning.
  lab::testing::LogLines logs;
  EXPECT_EQ(rename("pc-a", "Front 1"), std::optional<std::string>("Could not save the PC name."));
  EXPECT_EQ(memory_name("pc-a"), std::nullopt);
  EXPECT_TRUE(hub_.broadcast().empty());
  EXPECT_EQ(logs.starting("could not save the PC name: ").size(), 1u);
  // The lookup in the table comes before the save, so an unknown PC gets its own answer even while
  // saving fails.
  EXPECT_EQ(rename("pc-x", "Front 1"), std::optional<std::string>("unknown PC"));
}

TEST_F(PcAdmin, UnpairForgetsThePcEverywhere) {
  // Both PCs get a seat, a lock and web rules, so the checks can show that pc-a's are gone and
  // that pc-b's are untouched.
  ASSERT_EQ(hub_.run(handle_set_seat(hub_.lab_parts(), "pc-b", pr::Seat{0, 0})), std::nullopt);
  ASSERT_EQ(hub_.run(handle_set_seat(hub_.lab_parts(), "pc-a", pr::Seat{1, 1})), std::nullopt);
  hub_.state->pc_rules.set_locks({{"pc-a", {.message = "eyes front", .blank = false}}, {"pc-b", {}}});
  hub_.state->pc_rules.set_web(
      {{"pc-a", {.internet_off = true, .blocked = {"example.com"}}}, {"pc-b", {.internet_off = true, .blocked = {}}}});
  hub_.broadcast();

  std::vector<std::string> steps;
  UnpairSteps tell{.tell_pc = [&](const core::DeviceRecord& record) { steps.push_back("tell " + record.pc_view.id); },
                   .send_snapshot = [&] { steps.push_back("snapshot"); }};
  ASSERT_EQ(unpair("pc-a", std::move(tell)), std::nullopt);
  // The PC is told before the snapshot goes out, and each step runs once.
  EXPECT_EQ(steps, (std::vector<std::string>{"tell pc-a", "snapshot"}));

  EXPECT_FALSE(known("pc-a"));
  EXPECT_EQ(hub_.text_of("SELECT id FROM devices WHERE id = 'pc-a'"), std::nullopt);
  // The certificate's row stays and is marked as revoked, unlike the devices row, which is
  // deleted.
  EXPECT_EQ(hub_.text_of("SELECT revoked FROM certs WHERE device_id = 'pc-a'"), "1");
  EXPECT_EQ(hub_.text_of("SELECT revoked FROM certs WHERE device_id = 'pc-b'"), "0");

  // Neither its lock nor its internet rules are remembered: a PC paired
  // again under the same id starts with none.
  EXPECT_EQ(setting("locks"), R"({"pc-b":{"message":null,"blank":false}})");
  EXPECT_EQ(setting("web"), R"({"pc-b":{"internet_off":true,"blocked":[]}})");
  EXPECT_FALSE(hub_.state->pc_rules.locks().contains("pc-a"));
  EXPECT_FALSE(hub_.state->pc_rules.web().contains("pc-a"));

  // The room keeps its size of 5 by 6; only pc-a's placement is gone.
  const pr::Room left{.rows = 5, .cols = 6, .seats = {{.device_id = "pc-b", .seat = {0, 0}}}};
  EXPECT_EQ(hub_.state->lab.room(), left);
  EXPECT_EQ(core::read_saved_room(setting("room").value_or("")), left);
  auto events = hub_.broadcast();
  // The room event is the only one: send_snapshot here just notes its step, and the handler itself
  // sends no event for the removed PC.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<pr::ev::Room>(events[0]).room, left);

  auto rows = hub_.audit_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].action, "unpair");
  // The name comes from the removed record, as the PC has already left the table when the row is
  // written.
  EXPECT_EQ(rows[0].targets, "host-a");
  EXPECT_EQ(rows[0].detail, std::nullopt);

  EXPECT_EQ(unpair("pc-a"), std::optional<std::string>("unknown PC"));
}

TEST_F(PcAdmin, AFailedRevocationChangesNothing) {
  // Only the certificate update is made to fail; the devices row must survive with it, which the
  // query further down checks.
  hub_.exec("CREATE TRIGGER refuse_revoke BEFORE UPDATE ON certs BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  bool told = false;
  auto answer = unpair("pc-a", {.tell_pc = [&](const core::DeviceRecord&) { told = true; }, .send_snapshot = {}});
  ASSERT_TRUE(answer.has_value());
  // Only the start is compared, so the store may add more after the trigger's own message.
  EXPECT_TRUE(answer->starts_with("could not revoke the PC: disk is full")) << *answer;
  EXPECT_FALSE(told);
  EXPECT_TRUE(known("pc-a"));
  EXPECT_EQ(hub_.text_of("SELECT id FROM devices WHERE id = 'pc-a'"), "pc-a");
  EXPECT_TRUE(hub_.broadcast().empty());
}

TEST_F(PcAdmin, AFailedRoomSaveLeavesThePcGoneAndItsSeatWithIt) {
  ASSERT_EQ(hub_.run(handle_set_seat(hub_.lab_parts(), "pc-a", pr::Seat{1, 1})), std::nullopt);
  hub_.broadcast();
  // Set after the seat was placed, since placing it has to save the room as well.
  hub_.refuse_setting("room");
  EXPECT_EQ(unpair("pc-a"), std::optional<std::string>("Could not save the room."));
  EXPECT_FALSE(known("pc-a"));
  EXPECT_EQ(hub_.text_of("SELECT id FROM devices WHERE id = 'pc-a'"), std::nullopt);
  const pr::Room empty{.rows = 5, .cols = 6, .seats = {}};
  // Memory drops the seat although the save failed, so the room does not go on placing a PC that
  // no longer exists.
  EXPECT_EQ(hub_.state->lab.room(), empty);
  auto events = hub_.broadcast();
  // The consoles are told of the emptied room even though the admin's answer is an error.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<pr::ev::Room>(events[0]).room, empty);
}

TEST_F(PcAdmin, OfTwoUnpairsAtOnceOneSucceeds) {
  std::vector<std::optional<std::string>> answers;
  // Spawning only queues the coroutines here; neither starts before run() below, so both are under
  // way together.
  boost::asio::co_spawn(hub_.io, unpair_into(hub_.lab_parts(), &answers), boost::asio::detached);
  boost::asio::co_spawn(hub_.io, unpair_into(hub_.lab_parts(), &answers), boost::asio::detached);
  // An io context that has run out of work stays stopped, and run() would return at once without
  // this.
  hub_.io.restart();
  hub_.io.run();
  // Either unpair may finish first. Sorting puts the empty optional ahead of the text, which makes
  // the comparison independent of the order.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, std::string("unknown PC")}));
  // The unpair that finds the PC gone returns before the audit step, so only the successful one
  // leaves a row.
  EXPECT_EQ(hub_.audit_rows().size(), 1u);
}

}  // namespace
}  // namespace lab::hub::lab_admin
