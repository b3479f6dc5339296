#include "hub/core/saved_settings.hpp"

#include <gtest/gtest.h>

#include "base/testing/log_lines.hpp"

namespace lab::hub::core {
namespace {

TEST(SavedLocks, AcceptsBothFormsOfAnEntry) {
  struct Case {
    const char* name;
    const char* json;
    LockWanted want;
  };
  const Case kCases[] = {
      {"object", R"({"pc":{"message":"Eyes front","blank":false}})", {.message = "Eyes front", .blank = false}},
      {"bare string", R"({"pc":"Eyes front"})", {.message = "Eyes front", .blank = false}},
      {"null", R"({"pc":null})", {}},
      {"empty object", R"({"pc":{}})", {}},
      {"blank, array form", R"({"pc":[null,true]})", {.message = std::nullopt, .blank = true}},
      {"white space between tokens", " {\n \"pc\" : { \"blank\" : true } } ", {.blank = true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto locks = read_saved_locks(c.json);
    ASSERT_TRUE(locks.has_value());
    ASSERT_EQ(locks->size(), 1u);
    EXPECT_EQ(locks->at("pc"), c.want);
  }
}

TEST(SavedLocks, AnUnreadableEntryIsSkippedAndTheOthersRestored) {
  lab::testing::LogLines logs;
  auto locks = read_saved_locks(R"({"a":"msg","b":5,"c":{"blank":true}})");
  ASSERT_TRUE(locks.has_value());
  EXPECT_EQ(*locks, (LockTable{{"a", {.message = "msg"}}, {"c", {.blank = true}}}));
  const auto warnings = logs.starting(log::Level::warn, "remembered lock of a PC not restored");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("device=b"), std::string::npos);

  auto web = read_saved_web(R"({"a":{"internet_off":true},"b":5,"c":{"blocked":["example.com"]}})");
  ASSERT_TRUE(web.has_value());
  EXPECT_EQ(*web, (WebTable{{"a", {.internet_off = true}}, {"c", {.blocked = {"example.com"}}}}));
  EXPECT_EQ(logs.starting(log::Level::warn, "remembered internet rules of a PC not restored").size(), 1u);

  // A repeated key spoils only its own entry.
  EXPECT_EQ(read_saved_locks(R"({"a":{"blank":true,"blank":false},"b":null})"), (LockTable{{"b", {}}}));
}

TEST(SavedLocks, AValueThatIsNotAnObjectRestoresNothing) {
  lab::testing::LogLines logs;
  for (const char* json : {R"(["a"])", "not json", R"({"a":"x"} trailing)", "5"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(read_saved_locks(json), std::nullopt);
    EXPECT_EQ(read_saved_web(json), std::nullopt);
  }
  EXPECT_EQ(logs.starting(log::Level::warn, "remembered lock not restored").size(), 4u);
  EXPECT_EQ(logs.starting(log::Level::warn, "remembered internet rules not restored").size(), 4u);
}

TEST(SavedWeb, MissingMembersTakeTheirDefaults) {
  auto web = read_saved_web(R"({"pc":{"blocked":["example.com"]},"pc2":[true,[]]})");
  ASSERT_TRUE(web.has_value());
  EXPECT_EQ(web->at("pc"), (WebWanted{.internet_off = false, .blocked = {"example.com"}}));
  EXPECT_EQ(web->at("pc2"), (WebWanted{.internet_off = true, .blocked = {}}));
}

TEST(SavedClass, ReadsTheSavedFormOrNothing) {
  auto running =
      read_saved_class(R"j({"view":{"name":"Maths","by":"Dara","since":1700000000000},"actor":"Dara (admin)"})j");
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->view.name, "Maths");
  EXPECT_EQ(running->view.since, 1'700'000'000'000u);
  EXPECT_EQ(running->actor, "Dara (admin)");
  EXPECT_TRUE(read_saved_class(R"j([["Maths","Dara",5],"Dara (admin)"])j").has_value());
  for (const char* json : {"", "not json", R"({"view":{"name":"Maths","by":"Dara"},"actor":"x"})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(read_saved_class(json), std::nullopt);
  }
}

TEST(SavedRoomAndHardware, ReadOrGiveNone) {
  EXPECT_EQ(read_saved_room(R"({"cols":3,"rows":2,"seats":[]})"), (protocol::Room{.rows = 2, .cols = 3, .seats = {}}));
  EXPECT_EQ(read_saved_room(R"({"rows":256,"cols":3,"seats":[]})"), std::nullopt);
  EXPECT_EQ(read_hardware_json("{}"), std::nullopt);
  auto hardware = read_hardware_json(R"({"maker":"Acme","model":"Desk 5"})");
  ASSERT_TRUE(hardware.has_value());
  EXPECT_EQ(hardware->serial, std::nullopt);
}

}  // namespace
}  // namespace lab::hub::core
