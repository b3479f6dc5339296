#include "platform/firewall.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/temp_folder.hpp"
#include "platform/testing/recording_tool.hpp"

namespace lab::platform {
namespace {

using Runs = std::vector<std::vector<std::string>>;

TEST(NetshArguments, AreTheRuleOfWindowsFirewall) {
  EXPECT_EQ(netsh_delete_rule_arguments(),
            (std::vector<std::string>{"advfirewall", "firewall", "delete", "rule", "name=PLOVEN-Lab-internet-off"}));

  struct Case {
    std::string_view name;
    InternetRule rule;
    std::string want_remote;
  };
  const Case cases[] = {
      {.name = "both families",
       .rule = {.ipv4 = {"0.0.0.0-9.255.255.255", "10.1.2.3"}, .ipv6 = {"2000::/3"}},
       .want_remote = "remoteip=0.0.0.0-9.255.255.255,10.1.2.3,2000::/3"},
      {.name = "IPv4 only",
       .rule = {.ipv4 = {"11.0.0.0-126.255.255.255"}},
       .want_remote = "remoteip=11.0.0.0-126.255.255.255"},
      {.name = "IPv6 only",
       .rule = {.ipv6 = {"2000::-2001:db8::4", "2001:db8::6-3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
       .want_remote = "remoteip=2000::-2001:db8::4,2001:db8::6-3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(netsh_add_rule_arguments(c.rule),
              (std::vector<std::string>{"advfirewall", "firewall", "add", "rule", "name=PLOVEN-Lab-internet-off",
                                        "dir=out", "action=block", "enable=yes", "profile=any", c.want_remote}));
  }
}

TEST(FirewallOutcome, TellsSuccessRefusalAndAMissingRule) {
  const Result<ToolOutput> could_not_start = fail(Errc::not_found, "could not start /r/usr/sbin/nft: No such file");
  struct Case {
    std::string_view name;
    Result<ToolOutput> run;
    std::string want_change;  // empty: success
    std::string want_delete;
  };
  const Case cases[] = {
      {.name = "done", .run = ToolOutput{.exit_code = 0, .output = ""}, .want_change = "", .want_delete = ""},
      {.name = "nft: no such table",
       .run = ToolOutput{.exit_code = 1, .output = "Error: Could not process rule: No such file or directory"},
       .want_change = "Windows Firewall refused: Error: Could not process rule: No such file or directory",
       .want_delete = ""},
      {.name = "netsh: no such rule",
       .run = ToolOutput{.exit_code = 1, .output = "No rules match the specified criteria."},
       .want_change = "Windows Firewall refused: No rules match the specified criteria.",
       .want_delete = ""},
      {.name = "refused",
       .run = ToolOutput{.exit_code = 1, .output = "Error: Could not process rule: Operation not permitted"},
       .want_change = "Windows Firewall refused: Error: Could not process rule: Operation not permitted",
       .want_delete = "Windows Firewall refused: Error: Could not process rule: Operation not permitted"},
      {.name = "not started",
       .run = could_not_start,
       .want_change = "could not run netsh: could not start /r/usr/sbin/nft: No such file",
       .want_delete = "could not run netsh: could not start /r/usr/sbin/nft: No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto change = firewall_change_outcome(c.run);
    const auto deletion = firewall_delete_outcome(c.run);
    EXPECT_EQ(change ? "" : change.error().describe(), c.want_change);
    EXPECT_EQ(deletion ? "" : deletion.error().describe(), c.want_delete);
  }
}

TEST(NftFirewall, EachChangeIsOneRunOfTheToolUnderTheRoot) {
  TempFolder root;
  testing::RecordingTool nft(root / "usr/sbin/nft");
  auto runner = make_tool_runner();
  auto firewall = make_firewall(*runner, root.path());

  ASSERT_TRUE(firewall->put_internet_rule(
      {.ipv4 = {"0.0.0.0-9.255.255.255", "11.0.0.0-126.255.255.255"}, .ipv6 = {"2000::/3"}}));
  ASSERT_TRUE(firewall->delete_internet_rule());
  auto there = firewall->has_internet_rule();
  ASSERT_TRUE(there.has_value()) << there.error().describe();
  EXPECT_TRUE(*there);

  const Runs want = {
      {"add table inet PLOVEN-Lab-internet-off\n"
       "delete table inet PLOVEN-Lab-internet-off\n"
       "table inet PLOVEN-Lab-internet-off {\n"
       "  chain output {\n"
       "    type filter hook output priority 0;\n"
       "    ip daddr { 0.0.0.0-9.255.255.255, 11.0.0.0-126.255.255.255 } drop\n"
       "    ip6 daddr { 2000::/3 } drop\n"
       "  }\n"
       "}\n"},
      {"delete table inet PLOVEN-Lab-internet-off"},
      {"list table inet PLOVEN-Lab-internet-off"},
  };
  EXPECT_EQ(nft.runs(), want);
}

TEST(NftFirewall, AnswersFromTheTool) {
  TempFolder root;
  testing::RecordingTool nft(root / "usr/sbin/nft");
  auto runner = make_tool_runner();
  auto firewall = make_firewall(*runner, root.path());

  nft.answer(1, "Error: No such file or directory\nlist table inet PLOVEN-Lab-internet-off\n");
  auto there = firewall->has_internet_rule();
  ASSERT_TRUE(there.has_value()) << there.error().describe();
  EXPECT_FALSE(*there);
  EXPECT_TRUE(firewall->delete_internet_rule());

  nft.answer(1, "Error: Could not process rule: Device or resource busy");
  auto refused = firewall->delete_internet_rule();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().describe(),
            "Windows Firewall refused: Error: Could not process rule: Device or resource busy");
  EXPECT_FALSE(firewall->has_internet_rule().has_value());

  std::filesystem::remove(nft.path());
  auto missing = firewall->put_internet_rule({.ipv4 = {"1.2.3.4"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().describe().starts_with("could not run netsh: ")) << missing.error().describe();
}

TEST(RecordingTool, RecordsEveryArgumentAndAnswersPerRun) {
  TempFolder root;
  testing::RecordingTool tool(root / "usr/bin/systemctl");
  tool.answer(0, "fine\n");
  tool.answer_run(2, 3, "second \"run\"");
  auto runner = make_tool_runner();
  const std::vector<std::string> odd = {"quote \" back\\slash", "line\nbreak\ttab", "caf\xC3\xA9", "\x01", ""};
  auto first = runner->run(tool.path(), odd, std::chrono::seconds(5));
  auto second = runner->run(tool.path(), {}, std::chrono::seconds(5));
  auto third = runner->run(tool.path(), {"reboot"}, std::chrono::seconds(5));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->exit_code, 0);
  EXPECT_EQ(first->output, "fine");
  EXPECT_EQ(second->exit_code, 3);
  EXPECT_EQ(second->output, "second \"run\"");
  EXPECT_EQ(third->exit_code, 0);
  EXPECT_EQ(tool.runs(), (Runs{odd, {}, {"reboot"}}));
}

}  // namespace
}  // namespace lab::platform
