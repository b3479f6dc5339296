#include "agent/pc/web_rules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/core.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/agent_paths.hpp"
#include "platform/replace_file.hpp"
#include "protocol/site_names.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const log::Logger kLog{"lab_agent::web"};

// What both markers of the hosts-file section begin with.
constexpr std::string_view kMarkerStem = "# PLOVEN Lab: ";

// resolvectl answers at once; the limit guards against a hung resolver.
constexpr auto kFlushLimit = 10s;

bool blank(std::string_view line) {
  return text::trim_white_space(line).empty();
}

std::string joined(std::span<const std::string> items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// --- IPv4 runs ------------------------------------------------------------

using V4 = std::uint32_t;

constexpr V4 v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (V4{a} << 24) | (V4{b} << 16) | (V4{c} << 8) | V4{d};
}

struct V4Range {
  V4 first;
  V4 last;
};

// Private, loopback and link-local: the LAN stays reachable.
constexpr std::array<V4Range, 5> kNeverBlocked = {{
    {v4(10, 0, 0, 0), v4(10, 255, 255, 255)},
    {v4(127, 0, 0, 0), v4(127, 255, 255, 255)},
    {v4(169, 254, 0, 0), v4(169, 254, 255, 255)},
    {v4(172, 16, 0, 0), v4(172, 31, 255, 255)},
    {v4(192, 168, 0, 0), v4(192, 168, 255, 255)},
}};
// Multicast and above are never listed.
constexpr V4 kLastListed = v4(223, 255, 255, 255);

std::string v4_run(V4 first, V4 last) {
  const auto text = [](V4 a) { return asio::ip::address_v4(a).to_string(); };
  return first == last ? text(first) : text(first) + "-" + text(last);
}

// --- IPv6 runs ------------------------------------------------------------

using V6 = unsigned __int128;

V6 v6_value(const asio::ip::address_v6& address) {
  V6 value = 0;
  for (const auto byte : address.to_bytes()) value = (value << 8) | byte;
  return value;
}

std::string v6_text(V6 value) {
  asio::ip::address_v6::bytes_type bytes{};
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    *it = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  return asio::ip::address_v6(bytes).to_string();
}

std::string v6_run(V6 first, V6 last) {
  return first == last ? v6_text(first) : v6_text(first) + "-" + v6_text(last);
}

constexpr V6 kGlobalFirst = V6{0x2000} << 112;       // 2000::
constexpr V6 kGlobalLast = (V6{0x4000} << 112) - 1;  // 3fff:ffff:…:ffff
constexpr std::string_view kGlobalUnicast = "2000::/3";

std::optional<asio::ip::address> plain(std::optional<asio::ip::address> hub) {
  if (hub && hub->is_v6() && hub->to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, hub->to_v6());
  }
  return hub;
}

// --- probes ---------------------------------------------------------------

// Whether a TCP connection to `endpoint` opens within `limit`.
bool connects(const ProbeEndpoint& endpoint, std::chrono::milliseconds limit) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::steady_timer timer(io, limit);
  bool connected = false;
  socket.async_connect(asio::ip::tcp::endpoint(endpoint.address, endpoint.port),
                       [&](const boost::system::error_code& error) {
                         connected = !error;
                         timer.cancel();
                       });
  timer.async_wait([&](const boost::system::error_code& error) {
    if (!error) socket.close();
  });
  io.run();
  return connected;
}

// --- hosts file -----------------------------------------------------------

Result<std::string> read_hosts(const std::filesystem::path& path) {
  auto bytes = files::read_file(path);
  if (!bytes) return fail(Errc::io, fmt::format("cannot read {}: {}", path.string(), bytes.error().code.message()));
  return std::move(*bytes);
}

Result<> write_hosts(const std::filesystem::path& path, std::string_view bytes) {
  auto replaced = platform::replace_file_keeping_access(path, bytes);
  if (!replaced) {
    return fail(Errc::io, fmt::format("cannot change {}: {}", path.string(), replaced.error().code.message()));
  }
  return {};
}

}  // namespace

std::vector<ProbeEndpoint> default_probes() {
  return {{.address = asio::ip::make_address_v4("1.1.1.1"), .port = 443},
          {.address = asio::ip::make_address_v4("9.9.9.9"), .port = 53}};
}

WebTools web_tools_under(platform::ToolRunner& runner, platform::Firewall& firewall, const std::filesystem::path& root,
                         bool is_admin) {
  return WebTools{.runner = runner,
                  .firewall = firewall,
                  .hosts_file = platform::under_root(root, "/etc/hosts"),
                  .resolvectl = platform::under_root(root, "/usr/bin/resolvectl"),
                  .probes = default_probes(),
                  .probe_timeout = 1200ms,
                  .is_admin = is_admin};
}

std::string render_hosts_file(std::string_view old_bytes, std::span<const std::string> sites) {
  const std::string_view ending = old_bytes.empty() || old_bytes.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  std::vector<std::string_view> kept;
  bool inside = false;
  std::size_t start = 0;
  while (start < old_bytes.size()) {
    auto end = old_bytes.find('\n', start);
    const bool has_end = end != std::string_view::npos;
    if (!has_end) end = old_bytes.size();
    auto line = old_bytes.substr(start, end - start);
    if (has_end && line.ends_with('\r')) line.remove_suffix(1);
    start = has_end ? end + 1 : end;

    // A marker line holds the marker itself: most lines are passed over
    // without trimming them.
    const auto bare =
        line.find(kMarkerStem) == std::string_view::npos ? std::string_view() : text::trim_white_space(line);
    if (!inside) {
      if (bare == kHostsSectionStart) {
        inside = true;
      } else {
        kept.push_back(line);
      }
    } else if (bare == kHostsSectionEnd) {
      inside = false;
    }
  }
  // The empty line written before an old section goes with it.
  if (old_bytes.find(kHostsSectionStart) != std::string_view::npos) {
    while (!kept.empty() && blank(kept.back())) kept.pop_back();
  }

  std::string out;
  out.reserve(old_bytes.size() + sites.size() * 120 + 128);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += ending;
    out += kept[i];
  }
  // A file of one empty line joins to nothing and stays empty.
  if (!out.empty()) out += ending;
  if (sites.empty()) return out;
  if (!out.empty()) out += ending;
  out += kHostsSectionStart;
  out += ending;
  for (const auto& site : sites) {
    for (const std::string_view prefix : {"", "www.", "m."}) {
      for (const std::string_view address : {"0.0.0.0 ", ":: "}) {
        out += address;
        out += prefix;
        out += site;
        out += ending;
      }
    }
  }
  out += kHostsSectionEnd;
  out += ending;
  return out;
}

std::vector<std::string> internet_block_ranges(std::optional<asio::ip::address_v4> hub) {
  std::vector<V4Range> excepted(kNeverBlocked.begin(), kNeverBlocked.end());
  if (hub) excepted.push_back({hub->to_uint(), hub->to_uint()});
  std::sort(excepted.begin(), excepted.end(),
            [](const V4Range& a, const V4Range& b) { return std::pair(a.first, a.last) < std::pair(b.first, b.last); });

  std::vector<std::string> runs;
  std::uint64_t next = 0;  // one past the last excepted address so far; may reach 2^32
  for (const auto& range : excepted) {
    if (range.first > next && next <= kLastListed) {
      runs.push_back(v4_run(static_cast<V4>(next), std::min<V4>(range.first - 1, kLastListed)));
    }
    next = std::max<std::uint64_t>(next, std::uint64_t{range.last} + 1);
  }
  if (next <= kLastListed) runs.push_back(v4_run(static_cast<V4>(next), kLastListed));
  return runs;
}

platform::InternetRule internet_rule_for(const std::optional<asio::ip::address>& given) {
  const auto hub = plain(given);
  platform::InternetRule rule;
  rule.ipv4 = internet_block_ranges(hub && hub->is_v4() ? std::optional(hub->to_v4()) : std::nullopt);
  const V6 address = hub && hub->is_v6() ? v6_value(hub->to_v6()) : 0;
  if (hub && hub->is_v6() && address >= kGlobalFirst && address <= kGlobalLast) {
    // The hub is reached over IPv6 too: block the global range on both
    // sides of it rather than leave IPv6 open.
    if (address > kGlobalFirst) rule.ipv6.push_back(v6_run(kGlobalFirst, address - 1));
    if (address < kGlobalLast) rule.ipv6.push_back(v6_run(address + 1, kGlobalLast));
  } else {
    rule.ipv6.emplace_back(kGlobalUnicast);
  }
  return rule;
}

Result<> require_service(const WebTools& tools) {
  if (!tools.is_admin) return fail(Errc::refused, std::string(kNeedsService));
  return {};
}

Result<> set_internet_rule(const WebTools& tools, const std::optional<asio::ip::address>& hub) {
  LAB_CHECK(tools.firewall.put_internet_rule(internet_rule_for(hub)));
  for (const auto& probe : tools.probes) {
    if (connects(probe, tools.probe_timeout)) {
      // The rule did nothing, so the firewall is not filtering: leave no
      // rule behind that would claim otherwise.
      (void)tools.firewall.delete_internet_rule();
      return fail(Errc::refused, std::string(kFirewallOff));
    }
  }
  return {};
}

Result<> delete_internet_rule(const WebTools& tools) {
  return tools.firewall.delete_internet_rule();
}

void flush_dns(const WebTools& tools) {
  (void)tools.runner.run(tools.resolvectl, {"flush-caches"}, kFlushLimit);
}

void clean_up_lesson_leftovers(const WebTools& tools) {
  if (auto deleted = delete_internet_rule(tools); !deleted) {
    kLog.warn("could not remove the internet rule of an earlier lesson: {}", deleted.error().describe());
  }
  auto old = files::read_file(tools.hosts_file);
  if (!old) return;
  const auto cleaned = render_hosts_file(*old, {});
  if (cleaned == *old) return;
  if (auto written = write_hosts(tools.hosts_file, cleaned); !written) {
    kLog.warn("could not unblock old websites: {}", written.error().describe());
    return;
  }
  kLog.info("websites blocked by an earlier lesson unblocked");
  flush_dns(tools);
}

void allow_new_hub_address(WebState& state, const WebTools& tools, std::optional<asio::ip::address> hub) {
  if (!hub) return;
  if (state.hub_ip && *state.hub_ip == *hub) return;
  state.hub_ip = hub;
  if (!state.internet_off) return;
  if (auto put = set_internet_rule(tools, hub); !put) {
    kLog.warn("could not let the new hub address through: {}", put.error().describe());
  }
}

std::optional<std::string> run_internet_action(WebState& state, const WebTools& tools, bool on) {
  if (auto allowed = require_service(tools); !allowed) return allowed.error().describe();
  auto changed = on ? delete_internet_rule(tools) : set_internet_rule(tools, state.hub_ip);
  if (!changed) return changed.error().describe();
  state.internet_off = !on;
  kLog.info("internet on={}", on);
  return std::nullopt;
}

std::optional<std::string> run_block_sites_action(WebState& state, const WebTools& tools,
                                                  std::vector<std::string> sites) {
  if (auto allowed = require_service(tools); !allowed) return allowed.error().describe();
  if (auto refused = protocol::validate_block_sites(sites)) return refused;
  auto old = read_hosts(tools.hosts_file);
  if (!old) return old.error().describe();
  const auto rendered = render_hosts_file(*old, sites);
  if (rendered != *old) {
    if (auto written = write_hosts(tools.hosts_file, rendered); !written) return written.error().describe();
    flush_dns(tools);
  }
  kLog.info("websites blocked sites=[{}]", joined(sites));
  state.blocked = std::move(sites);
  return std::nullopt;
}

}  // namespace lab::agent::pc
