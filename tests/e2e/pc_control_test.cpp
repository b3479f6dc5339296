// A teacher's commands carried out by the real seatwarden, paired with the
// real tutorbay, on a scripted student app: lock, message, website and
// unlock; a watch with its pictures; the program in front; power with its
// warning, run by recording systemctl and loginctl under the PC's root;
// blocked websites in the hosts file under that root.
// The machine must have nobody signed in at its screen (as CI's has).

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "agent/pc/web_rules.hpp"
#include "agent/testing/scripted_app.hpp"
#include "paired_pc.hpp"
#include "protocol/picture_frame.hpp"

namespace lab::e2e {
namespace {

namespace pr = protocol;
namespace ts = protocol::to_session;
using agent::testing::AppThread;
using agent::testing::ScriptedApp;
using namespace std::chrono_literals;

class PcControl : public PairedPc {
 protected:
  void SetUp() override {
    PairedPc::SetUp();
    if (HasFatalFailure()) return;
    systemctl_.emplace(recording_tool("usr/bin/systemctl"));
    loginctl_.emplace(recording_tool("usr/bin/loginctl"));
    resolvectl_.emplace(recording_tool("usr/bin/resolvectl"));
    ASSERT_TRUE(write_hosts(kHosts));
    agent_ = run({"--enable-power"});
    auto online = device_event([](const pr::DeviceView& d) { return d.presence == pr::Presence::online; });
    ASSERT_TRUE(online) << agent_->err();
    nobody_signed_in_ = !online->user.has_value();
  }

  std::unique_ptr<ScriptedApp> app() {
    auto connected = ScriptedApp::connect_when_served(apps_.executor(), socket().string());
    if (!connected || !(*connected)->say_hello() || !(*connected)->wait_for_frames(2)) return nullptr;
    return std::move(*connected);
  }

  // The last message of kind T the app received, after its first `skip`.
  template <class T>
  static std::optional<T> last_of(const ScriptedApp& app) {
    std::optional<T> found;
    for (const auto& frame : app.received()) {
      if (frame.message) {
        if (auto* typed = std::get_if<T>(&*frame.message)) found = *typed;
      }
    }
    return found;
  }
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // A hosts file with bytes that are not UTF-8.
  static constexpr std::string_view kHosts = "127.0.0.1 localhost\n::1 localhost\n# caf\xe9 \xff\xfe\n";

  AppThread apps_;
  std::optional<platform::testing::RecordingTool> resolvectl_;
  std::optional<platform::testing::RecordingTool> systemctl_;
  std::optional<platform::testing::RecordingTool> loginctl_;
  std::unique_ptr<hub::testing::Seatwarden> agent_;
  bool nobody_signed_in_ = false;
};

#define SKIP_UNLESS_NOBODY_SIGNED_IN()                                                \
  if (!nobody_signed_in_)                                                             \
  GTEST_SKIP() << "somebody is signed in at this machine's screen; the PC's answers " \
                  "would be theirs"

TEST_F(PcControl, LockMessageWebsiteAndUnlockReachTheStudentApp) {
  SKIP_UNLESS_NOBODY_SIGNED_IN();
  auto student = app();
  ASSERT_TRUE(student) << agent_->err();
  EXPECT_EQ(command(pr::action::Lock{.message = "Eyes front"}), std::vector<std::string>{});
  EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return d.locked; }));
  ASSERT_TRUE(wait_for([&] { return student->statuses().back().locked; }));
  EXPECT_EQ(student->statuses().back().lock_message, "Eyes front");

  EXPECT_EQ(command(pr::action::Message{.text = "Page 12"}), std::vector<std::string>{});
  EXPECT_EQ(command(pr::action::OpenUrl{.url = "https://example.com/x"}), std::vector<std::string>{});
  ASSERT_TRUE(wait_for([&] { return last_of<ts::OpenUrl>(*student).has_value(); }));
  EXPECT_EQ(last_of<ts::Message>(*student)->text, "Page 12");
  EXPECT_EQ(last_of<ts::OpenUrl>(*student)->url, "https://example.com/x");
  EXPECT_EQ(command(pr::action::OpenUrl{.url = "ftp://example.com"}),
            std::vector<std::string>{"only http:// and https:// websites can be opened"});

  EXPECT_EQ(command(pr::action::Unlock{}), std::vector<std::string>{});
  EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return !d.locked; }));
  ASSERT_TRUE(wait_for([&] { return !student->statuses().back().locked; }));
}

TEST_F(PcControl, AWatchedPcSendsItsPicturesAndTheProgramInFront) {
  SKIP_UNLESS_NOBODY_SIGNED_IN();
  auto student = app();
  ASSERT_TRUE(student) << agent_->err();
  ASSERT_TRUE(admin_->send(pr::msg::Watch{.devices = {device_id_}}));
  ASSERT_TRUE(wait_for([&] { return last_of<ts::Capture>(*student)->settings.has_value(); }));
  EXPECT_EQ(last_of<ts::Capture>(*student)->settings, (pr::ThumbSettings{.every_ms = 1000, .width = 480}));
  EXPECT_TRUE(wait_for([&] { return student->statuses().back().watched; }));

  static const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
  const auto thumbnail = pr::write_thumbnail_frame(
      {.taken_at = 1, .width = 480, .height = 270, .format = pr::kFormatJpeg, .picture = jpeg});
  ASSERT_TRUE(student->send_raw(*pr::encode_session_frame(pr::SessionFrameKind::picture, thumbnail)));
  std::optional<std::string> picture;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!picture && std::chrono::steady_clock::now() < until) {
    picture = admin_->next_binary(100ms);
    if (!picture) (void)admin_->next(10ms);
  }
  ASSERT_TRUE(picture) << agent_->err();
  ASSERT_GT(picture->size(), 3u);
  EXPECT_EQ(picture->substr(3, static_cast<unsigned char>((*picture)[2])), device_id_);

  ASSERT_TRUE(student->send(pr::from_session::ActiveApp{.app = "Calculator"}));
  EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return d.app == "Calculator"; }));
}

TEST_F(PcControl, BlockedSitesGoIntoTheHostsFileAndComeOutAgain) {
  SKIP_UNLESS_NOBODY_SIGNED_IN();
  EXPECT_EQ(command(pr::action::BlockSites{.sites = {"example.com"}}), std::vector<std::string>{});
  const auto blocked = files::read_file(hosts());
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(blocked->starts_with(kHosts)) << *blocked;
  const std::string_view section = std::string_view(*blocked).substr(kHosts.size());
  EXPECT_TRUE(section.starts_with("\n" + std::string(agent::pc::kHostsSectionStart) + "\n")) << section;
  EXPECT_TRUE(section.ends_with(std::string(agent::pc::kHostsSectionEnd) + "\n")) << section;
  for (const auto* line : {"\n0.0.0.0 example.com\n", "\n:: www.example.com\n", "\n0.0.0.0 m.example.com\n"}) {
    EXPECT_NE(section.find(line), std::string_view::npos) << line;
  }
  EXPECT_TRUE(
      device_event([](const pr::DeviceView& d) { return d.blocked == std::vector<std::string>{"example.com"}; }));
  const auto flushes = resolvectl_->runs();
  EXPECT_EQ(std::count(flushes.begin(), flushes.end(), std::vector<std::string>{"flush-caches"}), 1);

  EXPECT_EQ(command(pr::action::BlockSites{.sites = {}}), std::vector<std::string>{});
  EXPECT_EQ(files::read_file(hosts()), std::string(kHosts));
  EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return d.blocked.empty(); }));
}

TEST_F(PcControl, PowerWarnsTheStudentOrRunsTheToolAtOnce) {
  SKIP_UNLESS_NOBODY_SIGNED_IN();
  {
    auto student = app();
    ASSERT_TRUE(student) << agent_->err();
    EXPECT_EQ(command(pr::action::Power{.op = pr::PowerOp::restart}), std::vector<std::string>{});
    ASSERT_TRUE(wait_for([&] { return student->statuses().back().power.has_value(); }));
    EXPECT_EQ(student->statuses().back().power->op, pr::PowerOp::restart);
    EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return d.power.has_value(); }));
    EXPECT_EQ(command(pr::action::CancelPower{}), std::vector<std::string>{});
    ASSERT_TRUE(wait_for([&] { return !student->statuses().back().power.has_value(); }));
    EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return !d.power.has_value(); }));
    EXPECT_TRUE(systemctl_->runs().empty());
  }
  ASSERT_TRUE(agent_->wait_for_log("student app left: "));

  // No app: the tool runs at once, and the answer says how it went.
  EXPECT_EQ(command(pr::action::Power{.op = pr::PowerOp::restart}), std::vector<std::string>{});
  EXPECT_EQ(systemctl_->runs(), (std::vector<std::vector<std::string>>{
                                    {"reboot", "--check-inhibitors=no", "--message=PLOVEN Lab: the teacher"}}));
  systemctl_->answer(1, "refused by the test");
  EXPECT_EQ(
      command(pr::action::Power{.op = pr::PowerOp::shutdown}),
      std::vector<std::string>{"could not run shutdown.exe: systemctl ended with exit code 1: refused by the test"});
  EXPECT_EQ(command(pr::action::Power{.op = pr::PowerOp::log_out}), std::vector<std::string>{"nobody is logged in"});
  EXPECT_TRUE(loginctl_->runs().empty());
}

}  // namespace
}  // namespace lab::e2e
