// A console's watch, live view, control and input, against a hub state with
// PCs whose connections the test reads.
#include "hub/classes/watching_requests.hpp"

#include <gtest/gtest.h>

#include "base/testing/log_lines.hpp"
#include "hub/testing/classes_hub.hpp"

namespace lab::hub::classes {
namespace {

namespace pr = protocol;
using testing::ClassesHub;
using testing::kControlled;
using testing::kLive;
using testing::kThumbnails;

constexpr std::uint64_t kTeacher = 1;
constexpr std::uint64_t kOtherTeacher = 2;
constexpr std::uint64_t kAdmin = 9;

std::string id_of(int k) {
  return "pc-" + std::to_string(k);
}

class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.add_pc("pc-a");
    hub_.add_pc("pc-b");
    hub_.add_pc("pc-old", {.features = {"files"}});
    hub_.add_pc("pc-locked", {.can_control = false});
    hub_.add_pc("pc-off", {.online = false});
  }
  void start_class() { hub_.state().watching.set_class_running(true); }

  std::vector<std::shared_ptr<const core::PictureItem>> watch(std::uint64_t console, bool admin,
                                                              std::vector<std::string> ids) {
    return handle_watch(hub_.watch(), console, admin, admin ? "Dara (admin)" : "Ann (teacher)", ids);
  }
  LiveViewResult live(std::uint64_t console, bool admin, std::optional<std::string> id) {
    return handle_live_view(hub_.watch(), console, admin, id);
  }
  std::optional<std::string> control(std::uint64_t console, std::optional<std::string> id) {
    const bool admin = console == kAdmin;
    const std::string name = admin ? "Dara" : console == kTeacher ? "Ann" : "Ben";
    return handle_control(hub_.watch(), console, name, name + (admin ? " (admin)" : " (teacher)"), id);
  }

  ClassesHub hub_;
};

TEST_F(Watching, AGridKeepsTheFirst500ValidIdsCountingRepeats) {
  std::vector<std::string> ids{"pc-1", "pc-1", "bad id", std::string(65, 'x'), ""};
  for (int k = 2; k < 600; ++k) ids.push_back(id_of(k));
  (void)watch(kAdmin, true, ids);
  const auto grid = hub_.watching().watched.at(kAdmin);
  EXPECT_EQ(grid.size(), 499u);  // pc-1 twice took two of the 500 places
  EXPECT_TRUE(grid.contains("pc-1"));
  EXPECT_TRUE(grid.contains(id_of(499)));
  EXPECT_FALSE(grid.contains(id_of(500)));
  EXPECT_FALSE(grid.contains("bad id"));
}

TEST_F(Watching, ATeachersGridCountsFromTheClassStartAndNewlySeenPcsBringTheirPictures) {
  hub_.give_picture("pc-a", "a1");
  EXPECT_TRUE(watch(kTeacher, false, {"pc-a", "pc-b"}).empty());
  EXPECT_EQ(hub_.pc("pc-a").published(), std::nullopt);  // no class: nothing asked

  ASSERT_EQ(handle_start_class(hub_.classes(), "Ann (teacher)", "Ann", "Maths"), std::nullopt);
  EXPECT_EQ(hub_.pc("pc-a").published(), std::optional<pcs::WatchValue>(kThumbnails));
  EXPECT_EQ(hub_.pc("pc-b").published(), std::optional<pcs::WatchValue>(kThumbnails));

  // Only PCs the console has just started to see bring their kept picture.
  hub_.give_picture("pc-a", "a2");
  hub_.give_picture("pc-b", "b1");
  (void)watch(kOtherTeacher, false, {"pc-a"});
  auto pictures = watch(kOtherTeacher, false, {"pc-a", "pc-b"});
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0]->frame, "b1");
  EXPECT_TRUE(hub_.rows("watch_outside_class").empty());
}

TEST_F(Watching, AnAdminsFirstGridOutsideAClassIsAuditedOnce) {
  (void)watch(kAdmin, true, {});  // empty: no row
  EXPECT_TRUE(hub_.rows("watch_outside_class").empty());
  (void)watch(kAdmin, true, {"pc-a"});
  (void)watch(kAdmin, true, {"pc-b"});
  EXPECT_EQ(hub_.pc("pc-b").published(), std::optional<pcs::WatchValue>(kThumbnails));
  auto rows = hub_.rows("watch_outside_class");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor, "Dara (admin)");
  EXPECT_EQ(rows[0].targets, "every PC on screen");
  EXPECT_EQ(rows[0].sent, 0u);
  // A class start forgets it; the next grid outside a class is audited again.
  auto parts = hub_.classes();
  ASSERT_EQ(handle_start_class(parts, "Ann (teacher)", "Ann", "Maths"), std::nullopt);
  handle_end_class(parts, "Ann (teacher)");
  (void)watch(kAdmin, true, {"pc-a"});
  EXPECT_EQ(hub_.rows("watch_outside_class").size(), 2u);
}

TEST_F(Watching, LiveViewAndControlAnswerInTheirOrder) {
  struct Case {
    const char* name;
    std::uint64_t console;
    std::optional<std::string> live;  // the live view asked first, when set
    std::optional<std::string> control;
    std::optional<std::string> refusal;
  };
  const Case kCases[] = {
      {"unknown PC", kTeacher, std::nullopt, "pc-zz", "unknown PC"},
      {"offline", kTeacher, std::nullopt, "pc-off", "PC is offline"},
      {"no control feature", kTeacher, std::nullopt, "pc-old",
       "This PC needs a newer PLOVEN Lab. Update it in Settings → Student PCs."},
      {"cannot be controlled", kTeacher, std::nullopt, "pc-locked", "Take Control does not work on this PC yet."},
      {"not full screen", kTeacher, std::nullopt, "pc-a", "Show this PC full screen first."},
      {"another PC full screen", kTeacher, "pc-b", "pc-a", "Show this PC full screen first."},
      {"taken", kTeacher, "pc-a", "pc-a", std::nullopt},
      {"held by another console", kOtherTeacher, "pc-a", "pc-a", "Another teacher has control of this PC."},
      {"asked again", kTeacher, "pc-a", "pc-a", std::nullopt},
  };
  start_class();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.live) {
      EXPECT_EQ(live(c.console, false, c.live).refusal, std::nullopt);
    }
    EXPECT_EQ(control(c.console, c.control), c.refusal);
  }
  EXPECT_EQ(hub_.watching().control.at("pc-a").console, kTeacher);
  EXPECT_EQ(hub_.record("pc-a").pc_view.controlled_by, std::optional<std::string>("Ann"));
  EXPECT_EQ(hub_.pc("pc-a").published(), std::optional<pcs::WatchValue>(kControlled));
  auto rows = hub_.rows("take_control");
  ASSERT_EQ(rows.size(), 1u);  // asked twice, one row
  EXPECT_EQ(rows[0].targets, "host-pc-a");
  EXPECT_EQ(rows[0].sent, 1u);

  // Giving up releases it with its row; pc-a stays live for both consoles.
  EXPECT_EQ(control(kTeacher, std::nullopt), std::nullopt);
  EXPECT_EQ(hub_.pc("pc-a").published(), std::optional<pcs::WatchValue>(kLive));
  EXPECT_EQ(hub_.record("pc-a").pc_view.controlled_by, std::nullopt);
  EXPECT_EQ(hub_.rows("release_control").size(), 1u);
}

TEST_F(Watching, LiveViewNeedsAClassForATeacherAndWritesNothingWhenUnchanged) {
  hub_.give_picture("pc-a", "a1");
  EXPECT_EQ(live(kTeacher, false, "pc-a").refusal,
            std::optional<std::string>("Start a class to see the students' screens."));
  EXPECT_EQ(live(kTeacher, false, std::nullopt).refusal, std::nullopt);  // stopping needs no class
  EXPECT_EQ(live(kTeacher, false, std::string(65, 'a')).refusal, std::optional<std::string>("unknown PC"));
  EXPECT_EQ(live(kAdmin, true, "pc-zz").refusal, std::optional<std::string>("unknown PC"));

  auto shown = live(kAdmin, true, "pc-a");
  EXPECT_EQ(shown.viewed, std::optional<std::string>("host-pc-a"));
  ASSERT_TRUE(shown.latest_picture);
  EXPECT_EQ(shown.latest_picture->frame, "a1");
  EXPECT_EQ(hub_.pc("pc-a").published(), std::optional<pcs::WatchValue>(kLive));
  EXPECT_EQ(hub_.record("pc-a").latest_picture_at, 0u);  // its next picture is taken at once

  auto again = live(kAdmin, true, "pc-a");
  EXPECT_EQ(again.viewed, std::nullopt);
  EXPECT_FALSE(again.latest_picture);

  // Moving the live view releases the control of the PC left.
  ASSERT_EQ(control(kAdmin, "pc-a"), std::nullopt);
  (void)live(kAdmin, true, "pc-b");
  EXPECT_FALSE(hub_.watching().control.contains("pc-a"));
  EXPECT_EQ(hub_.pc("pc-a").published(), testing::kAskedNothing);
  EXPECT_EQ(hub_.rows("release_control").size(), 1u);
}

TEST_F(Watching, InputGoesWholeToTheControlledPcOnly) {
  lab::testing::LogLines lines;
  start_class();
  ASSERT_EQ(live(kTeacher, false, "pc-a").refusal, std::nullopt);
  ASSERT_EQ(control(kTeacher, "pc-a"), std::nullopt);

  using Events = std::vector<pr::InputEvent>;
  const Events sixty_four(64, pr::input::Move{.x = 1, .y = 2});
  struct Case {
    const char* name;
    std::uint64_t console;
    std::string device;
    Events events;
    bool forwarded;
  };
  const Case kCases[] = {
      {"64 events", kTeacher, "pc-a", sixty_four, true},
      {"x at the edge", kTeacher, "pc-a", {pr::input::Move{.x = 10000, .y = 0}}, true},
      {"wheel 2400 both ways", kTeacher, "pc-a", {pr::input::Wheel{.dx = 2400, .dy = -2400}}, true},
      {"a known key", kTeacher, "pc-a", {pr::input::Key{.code = "KeyA", .down = true}}, true},
      {"nothing", kTeacher, "pc-a", {}, true},
      {"65 events", kTeacher, "pc-a", Events(65, pr::input::Move{}), false},
      {"x past the edge", kTeacher, "pc-a", {pr::input::Move{.x = 10001, .y = 0}}, false},
      {"wheel 2401", kTeacher, "pc-a", {pr::input::Wheel{.dx = 2401, .dy = 0}}, false},
      {"wheel -2401", kTeacher, "pc-a", {pr::input::Wheel{.dx = 0, .dy = -2401}}, false},
      {"a key in lower case", kTeacher, "pc-a", {pr::input::Key{.code = "keya", .down = true}}, false},
      {"from a console without control", kOtherTeacher, "pc-a", {pr::input::Move{}}, false},
      {"for a PC not controlled", kTeacher, "pc-b", {pr::input::Move{}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle_input(hub_.state().watching, hub_.state().devices, c.console, c.device, c.events), c.forwarded);
    auto taken = hub_.pc("pc-a").queue.try_receive();
    if (c.forwarded) {
      ASSERT_EQ(taken.kind, pcs::AgentReceiver::Kind::message);
      EXPECT_EQ(*taken.message, pr::HubMessage(pr::hub_message::Input{.events = c.events}));
    } else {
      EXPECT_EQ(taken.kind, pcs::AgentReceiver::Kind::empty);
    }
  }
  // Bad batches are logged with the console and the reason; others silently.
  auto dropped = lines.starting(log::Level::debug, "bad input dropped");
  ASSERT_EQ(dropped.size(), 5u);
  EXPECT_EQ(dropped[0].message, "bad input dropped console=1 reason=too many input events at once");
}

}  // namespace
}  // namespace lab::hub::classes
