/*
 * Checks the settings reader on texts held in memory, then the loader on real files in a temporary
 * folder, and last the hub address normaliser on a table of pairs. Errors from the text are
 * matched by a part of their description, so the wording and position that a person sees are fixed
 * here. The loader tests look instead at the last context entry, where the path is added.
 */
#include "agent/program/config_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/temp_folder.hpp"

namespace lab::agent::program {
namespace {

// Zero and false are used on purpose: they are given values and must not be confused with absent
// keys.
TEST(AgentConfigFile, ReadsEveryKey) {
  auto config = parse_agent_config(R"(
hub = "10.0.0.5"
state_dir = "/srv/state"
heartbeat_secs = 0
enable_power = true
session_socket = "/tmp/s.sock"
restart_student_app = false
verify_student_app = true
updates = false
update_keys = ["a", "b"]
)");
  ASSERT_TRUE(config.has_value()) << config.error().describe();
  // The whole struct is compared, so a value stored in the wrong field fails as well.
  const AgentConfig want{.hub = "10.0.0.5",
                         .state_dir = "/srv/state",
                         .heartbeat_secs = 0,
                         .enable_power = true,
                         .session_socket = "/tmp/s.sock",
                         .restart_student_app = false,
                         .verify_student_app = true,
                         .updates = false,
                         .update_keys = {"a", "b"}};
  EXPECT_EQ(*config, want);
  // An empty text is valid TOML and leaves every field unset.
  auto empty = parse_agent_config("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, AgentConfig{});
}

TEST(AgentConfigFile, RefusesWithLineAndColumn) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  // A table header is refused as an unknown key, since the keys are read at the top level only.
  // The full list in the first case also fixes the order of the names. 2^64 - 1 does not fit
  // TOML's signed integers, so the TOML reader refuses it before the heartbeat check is reached;
  // only the line is compared there.
  const Case cases[] = {
      {"table", "[agent]\n",
       "unknown field `agent`, expected one of `hub`, `state_dir`, `heartbeat_secs`, `enable_power`, "
       "`session_socket`, `restart_student_app`, `verify_student_app`, `updates`, `update_keys` at line 1"},
      {"unknown key", "\nhubs = \"x\"\n", "unknown field `hubs`, expected one of `hub`"},
      {"wrong type", "hub = 1\n", "invalid type: an integer, expected a string for key `hub` at line 1 column 7"},
      {"negative", "heartbeat_secs = -1\n", "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
      {"too big", "heartbeat_secs = 18446744073709551615\n", "line 1"},
      {"twice", "hub = \"a\"\nhub = \"b\"\n", "duplicate key"},
      {"key list element", "update_keys = [1]\n", "expected a string for key `update_keys`"},
      {"not toml", "hub = \n", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_agent_config(c.text);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().code(), Errc::invalid_input);
    EXPECT_NE(config.error().describe().find(c.want), std::string::npos) << config.error().describe();
  }
}

TEST(AgentConfigFile, MissingIsNoFileAndOtherFailuresNameThePath) {
  TempFolder folder;
  // Success with nothing inside: the outer Result has a value, the optional in it has none.
  auto missing = load_config_file(folder / "agent.toml");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // A folder exists but cannot be read as a file, which gives a read failure other than "does not
  // exist" without changing permissions.
  auto folder_instead = load_config_file(folder.path());
  ASSERT_FALSE(folder_instead.has_value());
  EXPECT_EQ(folder_instead.error().context().back(), "reading " + folder.path().string());

  // The stream is a temporary, closed at the end of the statement, so the text is on the disk
  // before it is loaded.
  std::ofstream(folder / "bad.toml") << "hub = 1\n";
  auto bad = load_config_file(folder / "bad.toml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().context().back(), "reading " + (folder / "bad.toml").string());
  // Adding the path must not replace the reader's own message, which still names the key.
  EXPECT_NE(bad.error().detail().find("`hub`"), std::string::npos);
}

TEST(HubAddress, IsNormalised) {
  // "fe80::1" ends in digits that could pass for a port, so it shows that a bare IPv6 address is
  // recognised first. The last three are empty, or become empty once white space, scheme and path
  // are gone, and no port may be added to them.
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.5", "10.0.0.5:7401"},
      {"  https://10.0.0.5/x/y  ", "10.0.0.5:7401"},
      {"10.0.0.5:8443", "10.0.0.5:8443"},
      {"fe80::1", "[fe80::1]:7401"},
      {"[fe80::1]", "[fe80::1]:7401"},
      {"[fe80::1]:7401", "[fe80::1]:7401"},
      {"10.0.0.5:+8443", "10.0.0.5:+8443"},
      {"10.0.0.5:65535", "10.0.0.5:65535"},
      {"10.0.0.5:65536", "[10.0.0.5:65536]:7401"},
      {"hub.lab", "hub.lab:7401"},
      {"", ""},
      {"  ", ""},
      {"wss:///", ""},
  };
  for (const auto& [given, want] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(normalise_hub_address(given), want);
  }
}

}  // namespace
}  // namespace lab::agent::program
