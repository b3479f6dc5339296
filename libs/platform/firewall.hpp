#pragma once

// The internet-off rule in the PC's firewall: one rule, made, replaced and
// taken away as a whole. On Linux it is the nftables table
// "inet PLOVEN-Lab-internet-off" whose output chain drops the listed
// addresses; on Windows a Windows Firewall rule of the same name made with
// netsh. Each change runs the firewall's tool once through a ToolRunner, so
// tests put a recording tool, or the real nft inside a network namespace of
// their own, in its place.
//
// Error texts are the ones the teacher's console shows, the same on every
// platform: "could not run netsh: {error}" when the tool cannot be run and
// "Windows Firewall refused: {the tool's output}" when it says no.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/tool_runner.hpp"

namespace lab::platform {

inline constexpr std::string_view kInternetRuleName = "PLOVEN-Lab-internet-off";

// What the rule drops: IPv4 and IPv6 items, each an address, a range "a-b"
// or a prefix "a/n".
struct InternetRule {
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
  friend bool operator==(const InternetRule&, const InternetRule&) = default;
};

class Firewall {
 public:
  virtual ~Firewall() = default;

  // Puts `rule` in place of any earlier rule. On failure the earlier state
  // stays as it was (nftables applies the change as one batch).
  [[nodiscard]] virtual Result<> put_internet_rule(const InternetRule& rule) = 0;

  // Takes the rule away. Success when it is gone afterwards: deleted, or
  // never there; any other refusal is an error and the rule may still be
  // in place.
  [[nodiscard]] virtual Result<> delete_internet_rule() = 0;

  // Whether the rule is there.
  [[nodiscard]] virtual Result<bool> has_internet_rule() = 0;
};

// The firewall of this platform, running its tool through `runner` (which
// must outlive it). On Linux the tool is `<root>/usr/sbin/nft`, `root`
// being LAB_AGENT_ROOT.
std::unique_ptr<Firewall> make_firewall(ToolRunner& runner, const std::filesystem::path& root);

// What a firewall tool's run means for a change: success for exit code 0,
// else "Windows Firewall refused: {output}" (Errc::refused); a tool that
// could not be run gives "could not run netsh: {error}" (Errc::io).
[[nodiscard]] Result<> firewall_change_outcome(const Result<ToolOutput>& run);

// The same for a deletion, where a tool that says the rule is not there
// (nft's "No such file or directory", netsh's "No rules match") succeeds.
[[nodiscard]] Result<> firewall_delete_outcome(const Result<ToolOutput>& run);

// netsh's arguments (after the program) that delete the rule:
// advfirewall firewall delete rule name=PLOVEN-Lab-internet-off.
std::vector<std::string> netsh_delete_rule_arguments();

// netsh's arguments that add the rule, blocking outgoing traffic to the
// items of both families joined by "," (IPv4 first).
std::vector<std::string> netsh_add_rule_arguments(const InternetRule& rule);

}  // namespace lab::platform
