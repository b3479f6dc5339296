// Watching PCs, their live view and control, classes and presenting, through
// the real tutorbay: an admin's and a teacher's console (the console test
// client) and test agents over real sockets.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hub/testing/clients.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "protocol/picture_frame.hpp"
#include "protocol/validation.hpp"

namespace lab::e2e {
namespace {

using protocol::now_ms;

namespace pr = protocol;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
using hub::testing::AgentIdentity;
using hub::testing::BlockingAgent;
using hub::testing::ConsoleClient;
using hub::testing::heartbeat;
using hub::testing::test_hello;
using hub::testing::TestLab;
using hub::testing::Tutorbay;
using namespace std::chrono_literals;

constexpr const char* kTeacherPin = "135791";
const hm::Watch kThumbnails{.thumbnails = pr::ThumbSettings{.every_ms = 1000, .width = 480}};
const hm::Watch kLive{.thumbnails = pr::ThumbSettings{.every_ms = 100, .width = 1280}, .live = true};
const hm::Watch kControlled{
    .thumbnails = pr::ThumbSettings{.every_ms = 100, .width = 1280}, .live = true, .control = true};
const hm::Watch kNothing{};

bool exec(const std::filesystem::path& hub_dir, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open((hub_dir / "hub.db").c_str(), &db) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 5000);
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

std::string thumbnail() {
  static const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
  return pr::write_thumbnail_frame(
      {.taken_at = 1, .width = 480, .height = 270, .format = pr::kFormatJpeg, .picture = jpeg});
}

// The device id a console's picture frame names.
std::string named_pc(const std::string& frame) {
  if (frame.size() < 3) return {};
  return frame.substr(3, static_cast<unsigned char>(frame[2]));
}

class Watching : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    ASSERT_TRUE(hub_.serving()) << hub_.log();
    auto lab = TestLab::from_data_folder(hub_.hub_dir());
    ASSERT_TRUE(lab.has_value()) << lab.error().describe();
    lab_.emplace(std::move(*lab));
    admin_ = connect();
    auto setup = admin_->setup("Ann", "246810", "Room 4");
    ASSERT_TRUE(setup && setup->ok) << hub_.log();
    admin_->drain();
    auto added = admin_->request_done(
        pr::msg::AddUser{.request_id = "add", .name = "Ben", .pin = kTeacherPin, .role = pr::Role::teacher});
    ASSERT_TRUE(added && added->ok);
    teacher_ = connect();
    ASSERT_TRUE(teacher_->login("Ben", kTeacherPin));
    drain_consoles();
  }

  std::unique_ptr<ConsoleClient> connect() { return ConsoleClient::connect("127.0.0.1", hub_.console_port()); }
  void drain_consoles() {
    admin_->drain(150ms);
    teacher_->drain(150ms);
  }

  // A PC online with these features, reporting whether it can be controlled.
  std::unique_ptr<BlockingAgent> online(const std::string& id, std::vector<std::string> features, bool can_control) {
    auto identity = lab_->identity(id);
    EXPECT_TRUE(identity.has_value());
    EXPECT_TRUE(hub::testing::enrol(hub_.hub_dir(), *identity, now_ms()).has_value());
    auto agent = BlockingAgent::connect("127.0.0.1:" + std::to_string(hub_.agent_port()), "/agent", *identity);
    if (!agent) {
      ADD_FAILURE() << agent.error().error.describe();
      return nullptr;
    }
    EXPECT_TRUE((*agent)->say_hello(test_hello(id, std::move(features))).has_value());
    auto report = std::get<am::State>(heartbeat());
    report.state.can_control = can_control;
    EXPECT_TRUE((*agent)->send(report).has_value());
    return std::move(*agent);
  }

  // The next watch a PC gets, none when nothing comes within `limit`.
  static std::optional<hm::Watch> next_watch(BlockingAgent& agent, std::chrono::milliseconds limit = 2s) {
    for (;;) {
      auto message = agent.receive_message(limit);
      if (!message) return std::nullopt;
      if (auto* watch = std::get_if<hm::Watch>(&*message)) return *watch;
    }
  }

  // The next event of type E, skipping others; none within `limit`.
  template <class E>
  static std::optional<E> next_event(ConsoleClient& console, std::chrono::milliseconds limit = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto event = console.next(left);
      if (!event) return std::nullopt;
      if (auto* typed = std::get_if<E>(&*event)) return *typed;
    }
  }

  // The next picture frame a console gets, skipping text events.
  static std::optional<std::string> next_picture(ConsoleClient& console, std::chrono::milliseconds limit = 2s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto picture = console.next_binary(100ms)) return picture;
      (void)console.next(10ms);
    }
    return std::nullopt;
  }

  std::vector<pr::AuditEntry> rows(const std::string& action) {
    auto page = admin_->request(pr::msg::Audit{.request_id = admin_->request_id(), .limit = 100, .action = action});
    if (!page || !std::holds_alternative<pr::ev::Audit>(*page)) return {};
    return std::get<pr::ev::Audit>(*page).entries;
  }

  std::optional<std::string> error_of(ConsoleClient& console, const pr::ConsoleMessage& message) {
    auto done = console.request_done(message);
    if (!done) return "no answer";
    return done->error;
  }

  Tutorbay hub_{TUTORBAY_PATH};
  std::optional<TestLab> lab_;
  std::unique_ptr<ConsoleClient> admin_;
  std::unique_ptr<ConsoleClient> teacher_;
};

TEST_F(Watching, ATeacherWatchesViewsAndControlsPcsDuringAClass) {
  auto a = online("PC-A", pr::agent_features(), true);
  auto b = online("PC-B", pr::agent_features(), true);
  auto old = online("PC-OLD", {"files"}, true);
  auto stuck = online("PC-STUCK", pr::agent_features(), false);
  ASSERT_TRUE(a && b && old && stuck);
  {
    auto gone = online("PC-GONE", pr::agent_features(), true);  // known, then offline
  }
  drain_consoles();

  // No class: the teacher's grid asks nothing and shows nothing.
  ASSERT_TRUE(teacher_->send(pr::msg::Watch{.devices = {"PC-A", "PC-B"}}));
  EXPECT_EQ(next_watch(*a, 400ms), std::nullopt);
  ASSERT_TRUE(a->send_binary(thumbnail()).has_value());
  EXPECT_EQ(teacher_->next_binary(400ms), std::nullopt);

  // The class starts: every console is told, A and B are asked once.
  auto started = teacher_->request_done(pr::msg::StartClass{.request_id = "s1", .name = "  Maths  "});
  ASSERT_TRUE(started && started->ok);
  auto told = next_event<pr::ev::Class>(*admin_);
  ASSERT_TRUE(told && told->class_);
  EXPECT_EQ(told->class_->name, "Maths");
  EXPECT_EQ(told->class_->by, "Ben");
  EXPECT_EQ(next_watch(*a), kThumbnails);
  EXPECT_EQ(next_watch(*b), kThumbnails);
  EXPECT_EQ(next_watch(*a, 300ms), std::nullopt);  // exactly one

  ASSERT_TRUE(a->send_binary(thumbnail()).has_value());
  auto picture = next_picture(*teacher_);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(named_pc(*picture), "PC-A");
  EXPECT_EQ(admin_->next_binary(300ms), std::nullopt);  // the admin watches nothing

  // Live view: live pictures, the next one taken at once, one row.
  ASSERT_TRUE(teacher_->send(pr::msg::LiveView{.device = "PC-A"}));
  EXPECT_EQ(next_watch(*a), kLive);
  auto latest = next_picture(*teacher_);  // the kept picture, straight away
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(named_pc(*latest), "PC-A");
  ASSERT_TRUE(a->send_binary(thumbnail()).has_value());  // 1 s has not passed: taken all the same
  auto live = next_picture(*teacher_);
  ASSERT_TRUE(live.has_value());
  ASSERT_TRUE(teacher_->send(pr::msg::LiveView{.device = "PC-A"}));  // the same again: nothing
  EXPECT_EQ(rows("view_screen").size(), 1u);

  // Control: done ok, the PC asked for control, every console told.
  auto controlled = teacher_->request_done(pr::msg::Control{.request_id = "c1", .device = "PC-A"});
  ASSERT_TRUE(controlled && controlled->ok);
  EXPECT_EQ(next_watch(*a), kControlled);
  for (ConsoleClient* console : {admin_.get(), teacher_.get()}) {
    std::optional<pr::ev::Device> device;
    do {
      device = next_event<pr::ev::Device>(*console);
    } while (device && device->device.id != "PC-A");
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->device.controlled_by, std::optional<std::string>("Ben"));
  }
  auto again = teacher_->request_done(pr::msg::Control{.request_id = "c2", .device = "PC-A"});
  ASSERT_TRUE(again && again->ok);
  EXPECT_EQ(rows("take_control").size(), 1u);

  // The refusals, in the order they are checked.
  struct Refusal {
    const char* name;
    ConsoleClient* console;
    std::optional<std::string> device;
    std::string error;
  };
  ASSERT_TRUE(admin_->send(pr::msg::LiveView{.device = "PC-A"}));
  const Refusal kRefusals[] = {
      {"unknown", teacher_.get(), "PC-ZZ", "unknown PC"},
      {"offline", teacher_.get(), "PC-GONE", "PC is offline"},
      {"no control feature", teacher_.get(), "PC-OLD",
       "This PC needs a newer PLOVEN Lab. Update it in Settings → Student PCs."},
      {"cannot be controlled", teacher_.get(), "PC-STUCK", "Take Control does not work on this PC yet."},
      {"not full screen", teacher_.get(), "PC-B", "Show this PC full screen first."},
      {"held by another console", admin_.get(), "PC-A", "Another teacher has control of this PC."},
  };
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(error_of(*r.console, pr::msg::Control{.request_id = r.console->request_id(), .device = r.device}),
              std::optional<std::string>(r.error));
  }
  for (const std::string& id : {std::string(65, 'x'), std::string("PC-ZZ")}) {
    ASSERT_TRUE(teacher_->send(pr::msg::LiveView{.device = id}));
    auto refused = next_event<pr::ev::Error>(*teacher_);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message, "unknown PC");
  }

  // Input: forwarded whole from the controlling console only.
  using Events = std::vector<pr::InputEvent>;
  struct Input {
    const char* name;
    ConsoleClient* console;
    Events events;
    bool forwarded;
  };
  const Input kInputs[] = {
      {"64 events", teacher_.get(), Events(64, pr::input::Move{.x = 5, .y = 5}), true},
      {"edges",
       teacher_.get(),
       {pr::input::Move{.x = 10000, .y = 10000}, pr::input::Wheel{.dx = 2400, .dy = -2400},
        pr::input::Key{.code = "KeyA", .down = true}},
       true},
      {"empty", teacher_.get(), {}, true},
      {"65 events", teacher_.get(), Events(65, pr::input::Move{}), false},
      {"x 10001", teacher_.get(), {pr::input::Move{.x = 10001, .y = 0}}, false},
      {"wheel 2401", teacher_.get(), {pr::input::Wheel{.dx = 2401, .dy = 0}}, false},
      {"wheel -2401", teacher_.get(), {pr::input::Wheel{.dx = 0, .dy = -2401}}, false},
      {"keya", teacher_.get(), {pr::input::Key{.code = "keya", .down = true}}, false},
      {"not the controller", admin_.get(), {pr::input::Move{}}, false},
  };
  for (const auto& input : kInputs) {
    SCOPED_TRACE(input.name);
    ASSERT_TRUE(input.console->send(pr::msg::Input{.device = "PC-A", .events = input.events}));
    std::optional<pr::HubMessage> got;
    for (;;) {
      auto message = a->receive_message(input.forwarded ? 2s : 300ms);
      if (!message) break;
      if (std::holds_alternative<hm::Input>(*message)) {
        got = *message;
        break;
      }
    }
    if (input.forwarded) {
      EXPECT_EQ(got, std::optional<pr::HubMessage>(hm::Input{.events = input.events}));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }

  // The admin shows B and controls it; then the class ends.
  ASSERT_TRUE(admin_->send(pr::msg::LiveView{.device = "PC-B"}));
  EXPECT_EQ(next_watch(*b), kLive);
  auto admin_controls = admin_->request_done(pr::msg::Control{.request_id = admin_->request_id(), .device = "PC-B"});
  ASSERT_TRUE(admin_controls && admin_controls->ok);
  EXPECT_EQ(next_watch(*b), kControlled);
  drain_consoles();
  const std::size_t released_before = rows("release_control").size();
  auto ended = teacher_->request_done(pr::msg::EndClass{.request_id = "e1"});
  ASSERT_TRUE(ended && ended->ok);
  EXPECT_EQ(next_watch(*a), kNothing);
  EXPECT_EQ(next_watch(*b, 300ms), std::nullopt);  // the admin's view and control stay
  for (ConsoleClient* console : {admin_.get(), teacher_.get()}) {
    auto none = next_event<pr::ev::Class>(*console);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->class_, std::nullopt);
  }
  auto released = rows("release_control");
  ASSERT_EQ(released.size(), released_before + 1);
  EXPECT_EQ(released.front().actor, "Ben (teacher)");
  EXPECT_EQ(released.front().targets, "host-PC-A");
  auto ended_twice = teacher_->request_done(pr::msg::EndClass{.request_id = "e2"});
  ASSERT_TRUE(ended_twice && ended_twice->ok);
  EXPECT_EQ(rows("end_class").size(), 1u);

  // An admin's grid outside a class: one row, the first time only.
  ASSERT_TRUE(admin_->send(pr::msg::Watch{.devices = {}}));
  ASSERT_TRUE(admin_->send(pr::msg::Watch{.devices = {"PC-A"}}));
  EXPECT_EQ(next_watch(*a), kThumbnails);
  ASSERT_TRUE(admin_->send(pr::msg::Watch{.devices = {"PC-A", "PC-B"}}));
  EXPECT_EQ(rows("watch_outside_class").size(), 1u);
}

TEST_F(Watching, ClassNamesAndOneClassAtATime) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
    std::string kept;  // the class's name when it starts
  };
  const std::string sixty = std::string(57, 'm') + "éàü";
  const Case kCases[] = {
      {"  Maths  ", std::nullopt, "Maths"},
      {"   ", std::nullopt, "Class"},
      {sixty, std::nullopt, sixty},
      {sixty + "x", "Enter a class name of up to 60 characters.", ""},
      {"Art\tclass", "Enter a class name of up to 60 characters.", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(*teacher_, pr::msg::StartClass{.request_id = teacher_->request_id(), .name = c.name}), c.error);
    if (c.error) continue;
    auto told = next_event<pr::ev::Class>(*admin_);
    ASSERT_TRUE(told && told->class_);
    EXPECT_EQ(told->class_->name, c.kept);
    EXPECT_EQ(error_of(*admin_, pr::msg::StartClass{.request_id = admin_->request_id(), .name = "Art"}),
              std::optional<std::string>("A class is already running in this lab. End it first."));
    EXPECT_EQ(error_of(*admin_, pr::msg::EndClass{.request_id = admin_->request_id()}), std::nullopt);
    auto ended = next_event<pr::ev::Class>(*admin_);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->class_, std::nullopt);
  }
  EXPECT_EQ(rows("start_class").size(), 3u);
  auto ends = rows("end_class");
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].actor, "Ann (admin)");
  EXPECT_EQ(ends[0].detail, std::optional<std::string>(sixty));
}

// A slide the presenting console sends reaches its PCs as the same bytes; a
// slide from a console that is not presenting reaches no PC.
TEST_F(Watching, ThePresentingConsolesSlidesReachThePcs) {
  auto a = online("PC-A", pr::agent_features(), true);
  ASSERT_TRUE(a);
  drain_consoles();
  auto slide = [](std::uint32_t seq, char fill) {
    std::string frame = {'\x53', '\x01'};
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((seq >> shift) & 0xFF);
    frame += {'\x02', '\x80', '\x01', '\xE0'};  // 640 x 480
    frame += {'\xFF', '\xD8'};
    frame += std::string(300, fill);
    frame += {'\xFF', '\xD9'};
    return frame;
  };
  // The PC's next binary frame, skipping text messages; none within `limit`.
  auto next_slide = [&](std::chrono::milliseconds limit) -> std::optional<std::string> {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = a->receive(100ms);
      if (frame && frame->kind == lab::agent::link::HubFrame::Kind::binary) return frame->data;
    }
    return std::nullopt;
  };

  ASSERT_EQ(error_of(*teacher_, pr::msg::Present{.request_id = "p1", .targets = {"PC-A"}}), std::nullopt);
  EXPECT_EQ(*a->receive_message(2s), pr::HubMessage(hm::Present{.mode = pr::PresentMode::full_screen}));
  const std::string first = slide(1, 'a');
  ASSERT_TRUE(teacher_->send_binary(first));
  EXPECT_EQ(next_slide(3s), first);

  ASSERT_TRUE(admin_->send_binary(slide(2, 'b')));
  EXPECT_EQ(next_slide(500ms), std::nullopt);

  // A later slide, past the slide interval, replaces it.
  std::this_thread::sleep_for(200ms);
  const std::string second = slide(3, 'c');
  ASSERT_TRUE(teacher_->send_binary(second));
  EXPECT_EQ(next_slide(3s), second);
}

TEST_F(Watching, OneConsolePresentsUntilItLeaves) {
  auto a = online("PC-A", pr::agent_features(), true);
  auto b = online("PC-B", pr::agent_features(), true);
  ASSERT_TRUE(a && b);
  drain_consoles();
  auto presenter = connect();
  ASSERT_TRUE(presenter->login("Ben", kTeacherPin));
  presenter->drain(150ms);

  std::vector<std::string> five_hundred;
  for (int k = 0; k < 500; ++k) five_hundred.push_back("PC-" + std::to_string(k));
  auto five_hundred_one = five_hundred;
  five_hundred_one.push_back("PC-A");
  const std::optional<std::string> bad_targets("those PCs cannot be presented to");
  EXPECT_EQ(error_of(*presenter, pr::msg::Present{.request_id = "p0", .targets = five_hundred_one}), bad_targets);
  EXPECT_EQ(error_of(*presenter, pr::msg::Present{.request_id = "p1", .targets = {"a b"}}), bad_targets);
  EXPECT_EQ(error_of(*presenter, pr::msg::Present{.request_id = "p2", .targets = five_hundred}), std::nullopt);

  auto presenting = presenter->request_done(
      pr::msg::Present{.request_id = "p3", .targets = {"PC-A"}, .mode = pr::PresentMode::full_screen});
  ASSERT_TRUE(presenting && presenting->ok);
  auto shown = a->receive_message(2s);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, pr::HubMessage(hm::Present{.mode = pr::PresentMode::full_screen}));
  EXPECT_FALSE(b->receive_message(300ms).has_value());
  for (ConsoleClient* console : {admin_.get(), teacher_.get()}) {
    std::optional<pr::ev::Presenting> event;
    do {
      event = next_event<pr::ev::Presenting>(*console);
    } while (event && event->presenting && event->presenting->targets.size() != 1);
    ASSERT_TRUE(event && event->presenting);
    EXPECT_EQ(event->presenting->targets, std::vector<std::string>{"PC-A"});
  }
  auto presented = rows("present");
  ASSERT_EQ(presented.size(), 2u);
  EXPECT_EQ(presented[0].detail, std::optional<std::string>("full screen"));

  EXPECT_EQ(error_of(*admin_, pr::msg::Present{.request_id = "x1", .targets = {}}),
            std::optional<std::string>("Another teacher is presenting. Wait until they stop."));
  EXPECT_EQ(error_of(*teacher_, pr::msg::StopPresenting{.request_id = "x2"}),
            std::optional<std::string>("Only the teacher who is presenting can stop it."));
  EXPECT_EQ(error_of(*admin_, pr::msg::StopPresenting{.request_id = "x3"}), std::nullopt);
  EXPECT_EQ(*a->receive_message(2s), pr::HubMessage(hm::Present{}));

  // The presenting console leaves: its presentation ends with one row.
  ASSERT_EQ(error_of(*presenter, pr::msg::Present{.request_id = "p4", .targets = {"PC-A"}}), std::nullopt);
  EXPECT_EQ(*a->receive_message(2s), pr::HubMessage(hm::Present{.mode = pr::PresentMode::full_screen}));
  drain_consoles();
  presenter.reset();
  EXPECT_EQ(*a->receive_message(3s), pr::HubMessage(hm::Present{}));
  for (ConsoleClient* console : {admin_.get(), teacher_.get()}) {
    auto event = next_event<pr::ev::Presenting>(*console);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->presenting, std::nullopt);
  }
  auto stopped = rows("stop_presenting");
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[0].targets, "every PC");
  EXPECT_EQ(stopped[0].detail, std::optional<std::string>("the teacher app closed or logged out"));

  // A logout ends it; the disconnect after adds nothing.
  auto again = connect();
  ASSERT_TRUE(again->login("Ben", kTeacherPin));
  ASSERT_EQ(error_of(*again, pr::msg::Present{.request_id = "p5", .targets = {}}), std::nullopt);
  ASSERT_TRUE(again->send(pr::msg::Logout{}));
  EXPECT_EQ(*a->receive_message(2s), pr::HubMessage(hm::Present{.mode = pr::PresentMode::full_screen}));
  EXPECT_EQ(*a->receive_message(2s), pr::HubMessage(hm::Present{}));
  again.reset();
  EXPECT_FALSE(a->receive_message(300ms).has_value());
  EXPECT_EQ(rows("stop_presenting").size(), 3u);
}

TEST_F(Watching, ASavedClassOlderThanFourHoursEndsAtStart) {
  ASSERT_TRUE(hub_.stop().has_value());
  const std::uint64_t since = now_ms() - 5ULL * 3600 * 1000;
  const std::string saved =
      R"j({"view":{"name":"History","by":"Ben","since":)j" + std::to_string(since) + R"j(},"actor":"Ben (teacher)"})j";
  ASSERT_TRUE(exec(hub_.hub_dir(), "INSERT OR REPLACE INTO settings(key, value) VALUES('class', '" + saved + "')"));
  hub_.start();
  ASSERT_TRUE(hub_.ready()) << hub_.log();
  ASSERT_TRUE(hub_.serving()) << hub_.log();
  admin_ = connect();
  ASSERT_TRUE(admin_->login("Ann", "246810"));
  admin_->drain(150ms);
  auto ended = rows("end_class");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].actor, "PLOVEN Lab");
  EXPECT_EQ(ended[0].detail, std::optional<std::string>("History · ended by itself after 4 hours"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((hub_.hub_dir() / "hub.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key = 'class'", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), "");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace lab::e2e
