#pragma once

// Website blocking and internet off on this PC. Blocking writes a marked
// section at the end of the hosts file that sends each blocked name (and its
// "www." and "m." forms) nowhere; internet off puts the firewall's
// internet rule in place, which drops every public address but the LAN's
// and the hub's, and then checks that it works.
//
// Everything here blocks (tools, probes, the hosts file): the hub link's
// task runs it on the blocking pool and waits, so hub messages wait too.
// The hub link's task is the only writer of a WebState; nothing here locks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/error.hpp"
#include "platform/firewall.hpp"
#include "platform/tool_runner.hpp"

namespace lab::agent::pc {

inline constexpr std::string_view kHostsSectionStart =
    "# PLOVEN Lab: websites blocked by the teacher (added and removed by PLOVEN Lab)";
inline constexpr std::string_view kHostsSectionEnd = "# PLOVEN Lab: end";
inline constexpr std::string_view kNeedsService = "Internet rules work only when PLOVEN Lab runs as the PC's service.";
inline constexpr std::string_view kFirewallOff =
    "Internet Off did not work on this PC: Windows Firewall is turned off. Turn it on, then try again.";

// What the teacher has done to this PC's websites and internet, as last
// applied with success. Lives for the agent's run, across hub connections.
struct WebState {
  // The sites of the last successful block_sites, as the teacher gave them.
  std::vector<std::string> blocked;
  bool internet_off = false;
  // The hub's address, kept out of the internet rule.
  std::optional<boost::asio::ip::address> hub_ip;
};

// A place whose answer means the internet can be reached.
struct ProbeEndpoint {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
};

// Public endpoints that answer on TCP 443 and 53: two well-known public DNS
// resolvers.
std::vector<ProbeEndpoint> default_probes();

// The seams and values the web steps use. The runner and the firewall must
// outlive it.
struct WebTools {
  platform::ToolRunner& runner;
  platform::Firewall& firewall;
  std::filesystem::path hosts_file;
  std::filesystem::path resolvectl;
  // Tried in order after the rule is put; one that connects means the
  // firewall let it through.
  std::vector<ProbeEndpoint> probes;
  std::chrono::milliseconds probe_timeout{1200};
  // Whether the agent may change the PC's firewall and hosts file.
  bool is_admin = false;
};

// The program's tools under LAB_AGENT_ROOT `root`: `<root>/etc/hosts`,
// `<root>/usr/bin/resolvectl` and the default probes.
WebTools web_tools_under(platform::ToolRunner& runner, platform::Firewall& firewall, const std::filesystem::path& root,
                         bool is_admin);

// The hosts file's bytes with every marked section taken out and, when
// `sites` is not empty, a new section at the end. Works on bytes: lines end
// at LF bytes, the markers are compared after trimming white space, every
// other byte stays as it was. The line ending is CR LF when the old text is
// empty or holds a CR LF anywhere, else LF.
std::string render_hosts_file(std::string_view old_bytes, std::span<const std::string> sites);

// The IPv4 items of the internet rule: every address below 224.0.0.0
// except the private, loopback and link-local blocks and `hub`, as maximal
// runs in ascending order ("11.0.0.0-126.255.255.255", or one address).
std::vector<std::string> internet_block_ranges(std::optional<boost::asio::ip::address_v4> hub);

// The whole rule for a hub address: the IPv4 items above (excepting the hub
// when it is IPv4) and the IPv6 item "2000::/3", cut around the hub when it
// is an IPv6 address inside it. An IPv4 address written as IPv6
// ("::ffff:a.b.c.d") counts as IPv4.
platform::InternetRule internet_rule_for(const std::optional<boost::asio::ip::address>& hub);

// Success, or kNeedsService when the agent is not the PC's administrator.
[[nodiscard]] Result<> require_service(const WebTools& tools);

// Puts the rule for `hub` in place, then tries each probe; when one
// connects the rule is taken away again and the answer is kFirewallOff.
// The firewall's own refusal comes back as it is.
[[nodiscard]] Result<> set_internet_rule(const WebTools& tools, const std::optional<boost::asio::ip::address>& hub);

// Takes the rule away: success when it is gone, whether it was there or
// not; any other refusal is the firewall's error.
[[nodiscard]] Result<> delete_internet_rule(const WebTools& tools);

// Runs `resolvectl flush-caches`; every outcome is ignored, a missing
// resolvectl (no systemd-resolved) included.
void flush_dns(const WebTools& tools);

// At the agent's start and stop (as administrator only): removes a rule and
// a hosts section an earlier run left behind. Logs what it did or could
// not do.
void clean_up_lesson_leftovers(const WebTools& tools);

// After joining a hub at `hub` (none when the address named a host): keeps
// a new hub address out of the rule, putting the rule again when the
// internet is off. A failure is logged; `internet_off` stays true.
void allow_new_hub_address(WebState& state, const WebTools& tools, std::optional<boost::asio::ip::address> hub);

// The teacher's `internet` command: none on success, else the ack's error.
// `state` changes only on success.
std::optional<std::string> run_internet_action(WebState& state, const WebTools& tools, bool on);

// The teacher's `block_sites` command (an empty list unblocks): none on
// success, else the ack's error. `state` changes only on success; the same
// list twice writes nothing and flushes nothing.
std::optional<std::string> run_block_sites_action(WebState& state, const WebTools& tools,
                                                  std::vector<std::string> sites);

}  // namespace lab::agent::pc
