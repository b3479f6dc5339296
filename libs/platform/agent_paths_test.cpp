#include "platform/agent_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/tool_runner.hpp"

namespace lab::platform {
namespace {

// Sets LAB_AGENT_ROOT for one test and puts back what was there.
class RootVariable {
 public:
  explicit RootVariable(const char* value) {
    if (const char* old = std::getenv("LAB_AGENT_ROOT")) old_ = old;
    if (value == nullptr) {
      ::unsetenv("LAB_AGENT_ROOT");
    } else {
      ::setenv("LAB_AGENT_ROOT", value, 1);
    }
  }
  ~RootVariable() {
    if (old_) {
      ::setenv("LAB_AGENT_ROOT", old_->c_str(), 1);
    } else {
      ::unsetenv("LAB_AGENT_ROOT");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(AgentPaths, EveryPlaceLiesUnderTheRoot) {
  const auto paths = agent_paths("/tmp/agent-root");
  EXPECT_EQ(paths.data_dir, "/tmp/agent-root/var/lib/ploven-lab");
  EXPECT_EQ(paths.state_dir, "/tmp/agent-root/var/lib/ploven-lab/state");
  EXPECT_EQ(paths.config_file, "/tmp/agent-root/etc/ploven-lab/agent.toml");
  EXPECT_EQ(paths.log_dir, "/tmp/agent-root/var/log/ploven-lab");
  EXPECT_EQ(paths.session_socket, "/tmp/agent-root/run/ploven-lab/session.sock");
}

TEST(AgentPaths, RootComesFromTheEnvironmentAndDefaultsToSlash) {
  struct Case {
    const char* value;
    std::filesystem::path data_dir;
  };
  const Case cases[] = {
      {nullptr, "/var/lib/ploven-lab"}, {"", "/var/lib/ploven-lab"}, {"/srv/pc7", "/srv/pc7/var/lib/ploven-lab"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    RootVariable root(c.value);
    EXPECT_EQ(data_dir(), c.data_dir);
    EXPECT_EQ(agent_paths().config_file.parent_path().parent_path().parent_path(), agent_root());
  }
}

TEST(AgentPaths, UnderRootKeepsARelativeRootRelative) {
  EXPECT_EQ(under_root("root", "/etc/hosts"), "root/etc/hosts");
  EXPECT_EQ(under_root("/", "/etc/hosts"), "/etc/hosts");
}

TEST(AgentPaths, WindowsDataFolderAndToolPaths) {
  struct Case {
    const char* name;
    std::optional<std::string_view> variable;
    std::string data_dir, shutdown;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "C:\\ProgramData\\PLOVEN Lab", "C:\\Windows\\System32\\shutdown.exe"},
      {"empty", "", "C:\\ProgramData\\PLOVEN Lab", "C:\\Windows\\System32\\shutdown.exe"},
      {"another drive", "D:\\Data", "D:\\Data\\PLOVEN Lab", "D:\\Data\\System32\\shutdown.exe"},
      {"a trailing backslash", "E:\\", "E:\\PLOVEN Lab", "E:\\System32\\shutdown.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_data_dir(c.variable), c.data_dir);
    EXPECT_EQ(system32_tool_path(c.variable, "shutdown.exe"), c.shutdown);
  }
  EXPECT_EQ(system32_tool_path(std::nullopt, "WindowsPowerShell\\v1.0\\powershell.exe"),
            "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

}  // namespace
}  // namespace lab::platform
