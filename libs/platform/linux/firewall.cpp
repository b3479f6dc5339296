#include "platform/firewall.hpp"

#include <chrono>
#include <utility>

#include <fmt/core.h>

#include "platform/agent_paths.hpp"

namespace lab::platform {
namespace {

using namespace std::chrono_literals;

// nft answers at once; the limit only guards against a tool that hangs.
constexpr auto kToolLimit = 10s;

std::string table() {
  return fmt::format("inet {}", kInternetRuleName);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// One script, one batch: "add table" makes sure there is something to
// delete, "delete table" drops the earlier rule, and the new table follows.
// nft applies all of it or nothing, so a script it refuses leaves the
// earlier table as it was. The runner gives nft no standard input, so the
// script travels as its one argument, one command or block line per line.
std::string replace_script(const InternetRule& rule) {
  std::string script = fmt::format("add table {0}\ndelete table {0}\ntable {0} {{\n", table());
  script += "  chain output {\n    type filter hook output priority 0;\n";
  if (!rule.ipv4.empty()) script += fmt::format("    ip daddr {{ {} }} drop\n", joined(rule.ipv4));
  if (!rule.ipv6.empty()) script += fmt::format("    ip6 daddr {{ {} }} drop\n", joined(rule.ipv6));
  script += "  }\n}\n";
  return script;
}

class NftFirewall final : public Firewall {
 public:
  NftFirewall(ToolRunner& runner, std::filesystem::path nft) : runner_(runner), nft_(std::move(nft)) {}

  Result<> put_internet_rule(const InternetRule& rule) override {
    return firewall_change_outcome(runner_.run(nft_, {replace_script(rule)}, kToolLimit));
  }

  Result<> delete_internet_rule() override {
    return firewall_delete_outcome(runner_.run(nft_, {fmt::format("delete table {}", table())}, kToolLimit));
  }

  Result<bool> has_internet_rule() override {
    auto listed = runner_.run(nft_, {fmt::format("list table {}", table())}, kToolLimit);
    if (listed && listed->exit_code == 0) return true;
    LAB_CHECK(firewall_delete_outcome(listed));
    return false;
  }

 private:
  ToolRunner& runner_;
  std::filesystem::path nft_;
};

}  // namespace

std::unique_ptr<Firewall> make_firewall(ToolRunner& runner, const std::filesystem::path& root) {
  return std::make_unique<NftFirewall>(runner, under_root(root, "/usr/sbin/nft"));
}

}  // namespace lab::platform
