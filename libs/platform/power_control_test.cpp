/*
 * Checks the power commands without touching the machine: a recording runner takes the place of
 * the real tools, keeps what it was asked to run and returns a prepared answer. One test reads the
 * recorded calls back, another sets failing answers and compares the error text that reaches the
 * teacher.
 */
#include "platform/power_control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lab::platform {
namespace {

// Records each run and answers what the test put in `answer`.
struct RecordingRunner final : ToolRunner {
  // Holds copies, so a run can be inspected after the call's own arguments are gone.
  struct Run {
    std::filesystem::path tool;
    std::vector<std::string> arguments;
    std::chrono::milliseconds limit;
  };
  // Left untouched, the default output counts as a success; a test that wants a failure replaces
  // it before the call.
  Result<ToolOutput> answer = ToolOutput{};
  std::vector<Run> runs;
  Result<ToolOutput> run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit) override {
    runs.push_back({tool, arguments, limit});
    return answer;
  }
};

TEST(ShutdownExe, EightArgumentsInOrder) {
  using Args = std::vector<std::string>;
  // The order matters as much as the words: "0" belongs to "/t", "p:0:0" to "/d" and the message
  // to "/c".
  EXPECT_EQ(shutdown_exe_arguments(false),
            (Args{"/s", "/t", "0", "/f", "/d", "p:0:0", "/c", "PLOVEN Lab: the teacher"}));
  EXPECT_EQ(shutdown_exe_arguments(true),
            (Args{"/r", "/t", "0", "/f", "/d", "p:0:0", "/c", "PLOVEN Lab: the teacher"}));
}

TEST(PowerControl, RunsTheToolsUnderTheRootAndWaitsAtMostTenSeconds) {
  // Shared with the power control, so the test can still read `runs` afterwards.
  auto runner = std::make_shared<RecordingRunner>();
  auto power = make_power_control(runner, "/tmp/agent-root");
  ASSERT_TRUE(power->shut_down(false).has_value());
  ASSERT_TRUE(power->shut_down(true).has_value());
  ASSERT_TRUE(power->log_out(DesktopSession{.id = "c7", .user = "alice", .session_id = 1000}).has_value());
  // Stops the test here on a wrong count, since the lines below index three runs.
  ASSERT_EQ(runner->runs.size(), 3u);
  using Args = std::vector<std::string>;
  EXPECT_EQ(runner->runs[0].tool, "/tmp/agent-root/usr/bin/systemctl");
  EXPECT_EQ(runner->runs[0].arguments,
            (Args{"poweroff", "--check-inhibitors=no", "--message=PLOVEN Lab: the teacher"}));
  EXPECT_EQ(runner->runs[1].arguments, (Args{"reboot", "--check-inhibitors=no", "--message=PLOVEN Lab: the teacher"}));
  EXPECT_EQ(runner->runs[2].tool, "/tmp/agent-root/usr/bin/loginctl");
  // The session is named to loginctl by its `id`, "c7", not by the user or the numeric session_id.
  EXPECT_EQ(runner->runs[2].arguments, (Args{"terminate-session", "c7"}));
  for (const auto& run : runner->runs) EXPECT_EQ(run.limit, std::chrono::seconds(10));
}

TEST(PowerControl, AFailedToolIsAFailureWithWhatItSaid) {
  struct Case {
    const char* name;
    Result<ToolOutput> answer;
    std::string shut_down;
    std::string log_out;
  };
  // The expected text says shutdown.exe even though systemctl ran. Exit code and output are both
  // given when there is output; a silent tool gets no trailing colon; a tool that never started
  // passes on its own error alone.
  const Case cases[] = {
      {"exit 1 with output", ToolOutput{.exit_code = 1, .output = "Access denied"},
       "could not run shutdown.exe: systemctl ended with exit code 1: Access denied",
       "could not log out: loginctl ended with exit code 1: Access denied"},
      {"exit 3, silent", ToolOutput{.exit_code = 3, .output = ""},
       "could not run shutdown.exe: systemctl ended with exit code 3",
       "could not log out: loginctl ended with exit code 3"},
      {"not started", fail(Errc::not_found, "no such file"), "could not run shutdown.exe: no such file",
       "could not log out: no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<RecordingRunner>();
    // Set before the calls, and returned for both the shutdown and the logout.
    runner->answer = c.answer;
    auto power = make_power_control(runner, "/");
    auto down = power->shut_down(true);
    ASSERT_FALSE(down.has_value());
    EXPECT_EQ(down.error().detail(), c.shut_down);
    auto out = power->log_out(DesktopSession{.id = "2", .user = "bob", .session_id = 1001});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().detail(), c.log_out);
  }
}

}  // namespace
}  // namespace lab::platform
