#include "platform/tool_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/temp_folder.hpp"
#include "platform/internal/tool_text.hpp"

namespace lab::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path write_tool(const TempFolder& folder, std::string_view name, std::string_view body) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ToolRunner, PassesTheArgumentsAsTheyAreAndCapturesBothOutputs) {
  TempFolder folder;
  const auto log = folder / "arguments";
  // The tool writes each argument on its own line; no shell ever sees them,
  // so quotes, spaces and "$HOME" arrive as they were given.
  const auto tool = write_tool(folder, "recording",
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                   "'; done\n"
                                   "printf '  \\n first out\\n'\n"
                                   "echo 'then err' >&2\n"
                                   "echo \"stdin is $(readlink /proc/$$/fd/0)\"\n"
                                   "exit 3\n");
  auto runner = make_tool_runner();
  auto result = runner->run(tool, {"add table", "$HOME; rm -rf /", "", "'quoted'"}, 5s);
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->output, "first out\nthen err\nstdin is /dev/null");
  EXPECT_EQ(read_text(log), "add table\n$HOME; rm -rf /\n\n'quoted'\n");
}

TEST(ToolRunner, TellsTheExitCode) {
  TempFolder folder;
  struct Case {
    std::string_view name, body;
    int want;
  };
  const Case cases[] = {
      {.name = "success", .body = "exit 0\n", .want = 0},
      {.name = "failure", .body = "exit 1\n", .want = 1},
      {.name = "largest", .body = "exit 255\n", .want = 255},
      {.name = "killed by a signal", .body = "kill -TERM $$\n", .want = 128 + SIGTERM},
  };
  auto runner = make_tool_runner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tool = write_tool(folder, "tool", c.body);
    auto result = runner->run(tool, {}, 5s);
    ASSERT_TRUE(result.has_value()) << result.error().describe();
    EXPECT_EQ(result->exit_code, c.want);
    EXPECT_EQ(result->output, "");
  }
}

TEST(ToolRunner, AToolThatCannotStartIsAnError) {
  TempFolder folder;
  const auto not_executable = folder / "plain";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  auto runner = make_tool_runner();

  auto missing = runner->run(folder / "no-such-tool", {}, 5s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), Errc::not_found);
  EXPECT_NE(missing.error().describe().find("no-such-tool"), std::string::npos);

  auto refused = runner->run(not_executable, {}, 5s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), Errc::io);

  // Never looked up on PATH.
  auto relative = runner->run("sh", {"-c", "exit 0"}, 5s);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().code(), Errc::invalid_input);
}

TEST(ToolRunner, TheTimeLimitEndsTheToolAndWhatItStarted) {
  TempFolder folder;
  const auto child_file = folder / "child";
  const auto tool =
      write_tool(folder, "slow", "sleep 30 &\necho $! > '" + child_file.string() + "'\necho started\nwait\n");
  auto runner = make_tool_runner();
  const auto start = std::chrono::steady_clock::now();
  auto result = runner->run(tool, {}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), Errc::timeout);
  EXPECT_LT(took, 5s);

  // The sleep the tool started went with it (gone, or a zombie waiting
  // for its new parent).
  const auto child = std::stoi(read_text(child_file));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  auto running = [&] {
    const auto stat = read_text("/proc/" + std::to_string(child) + "/stat");
    return !stat.empty() && stat.find(") Z") == std::string::npos;
  };
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running());
}

TEST(ToolRunner, IsDoneWhenTheToolEndsThoughAChildHoldsTheOutput) {
  TempFolder folder;
  // The background sleep keeps the output pipe open; the answer comes when
  // the tool itself ends.
  const auto tool = write_tool(folder, "daemonizing", "sleep 5 &\necho parent done\nexit 0\n");
  auto runner = make_tool_runner();
  const auto start = std::chrono::steady_clock::now();
  auto result = runner->run(tool, {}, 20s);
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(result->output, "parent done");
}

TEST(ToolRunner, TheToolGetsNoDescriptorOfTheCaller) {
  TempFolder folder;
  // Opened without close-on-exec, as Asio opens its sockets.
  const int leaked = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(leaked, 3);
  const auto tool = write_tool(folder, "look", "if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi\n");
  auto runner = make_tool_runner();
  auto result = runner->run(tool, {std::to_string(leaked)}, 5s);
  ::close(leaked);
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->output, "closed");
}

TEST(ToolRunner, BadBytesInTheOutputBecomeReplacementCharacters) {
  TempFolder folder;
  const auto tool = write_tool(folder, "bytes", "printf '\\377ok\\342\\202'\n");
  auto runner = make_tool_runner();
  auto result = runner->run(tool, {}, 5s);
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->output, "\xEF\xBF\xBDok\xEF\xBF\xBD");
}

// What a tool printed, whatever its exit status; none when there is no
// program to run.
TEST(RunCaptureOutput, GivesThePrintedTextOrNone) {
  TempFolder folder;
  const auto failing = write_tool(folder, "failing", "echo ' [SC] OpenService FAILED 1060 '\nexit 1060\n");
  const auto silent = write_tool(folder, "silent", "exit 0\n");
  const auto not_runnable = folder / "not-runnable";
  std::ofstream(not_runnable) << "#!/bin/sh\necho never\n";
  std::filesystem::permissions(not_runnable, std::filesystem::perms::owner_read);
  std::filesystem::create_directories(folder / "a-folder");
  struct Case {
    const char* name;
    std::filesystem::path tool;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"prints and fails", failing, "[SC] OpenService FAILED 1060"},
      {"prints nothing", silent, ""},
      {"no such file", folder / "missing", std::nullopt},
      {"a folder", folder / "a-folder", std::nullopt},
      {"cannot be started", not_runnable, std::nullopt},
  };
  auto runner = make_tool_runner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_capture_output(*runner, c.tool, {"sdshow", "PLOVENLabAgent"}), c.want);
  }
  EXPECT_EQ(system_tool_command(failing), failing);
  EXPECT_EQ(system_tool_command(folder / "a-folder"), std::nullopt);
}

TEST(ToolOutputText, ReplacesEachBadSequenceOnceAndTrims) {
  auto bad = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xEF\xBF\xBD";
    return text;
  };
  struct Case {
    std::string_view name, raw;
    std::string want;
  };
  const Case cases[] = {
      {.name = "plain", .raw = "  ok\n", .want = "ok"},
      {.name = "valid multi-byte kept", .raw = "caf\xC3\xA9 \xF0\x9F\x98\x80", .want = "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {.name = "lone continuation", .raw = "a\x80z", .want = "a" + bad(1) + "z"},
      {.name = "cut three-byte form", .raw = "\xE2\x82z", .want = bad(1) + "z"},
      {.name = "overlong", .raw = "\xC0\xAF", .want = bad(2)},
      {.name = "surrogate", .raw = "\xED\xA0\x80", .want = bad(3)},
      {.name = "beyond U+10FFFF", .raw = "\xF4\x90\x80\x80", .want = bad(4)},
      {.name = "cut at the end", .raw = "ok\xF0\x9F\x98", .want = "ok" + bad(1)},
      {.name = "only white space", .raw = " \r\n\t", .want = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::tool_output_text(c.raw), c.want);
  }
}

}  // namespace
}  // namespace lab::platform
