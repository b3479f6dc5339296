/*
 * Checks the code that blocks websites through the hosts file and cuts the internet through an nft
 * table, down to the exact bytes, commands and log lines. The first tests call the two pure
 * functions, render_hosts_file and internet_rule_for, with tables of cases. The later ones build a
 * WebBench, a temporary root whose nft and resolvectl only record how they were run, and call the
 * actions with its WebState and WebTools. They then compare four things: the returned error, the
 * state, the hosts file and the recorded runs. A returned std::nullopt means success, and a failed
 * action must leave the state as it was.
 */
#include "agent/pc/web_rules.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/core.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/testing/log_capture.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "platform/testing/recording_tool.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Runs = std::vector<std::vector<std::string>>;
using Sites = std::vector<std::string>;

// The markers are held as strings so that the expected texts below can be joined with +.
const std::string kStart(kHostsSectionStart);
const std::string kEnd(kHostsSectionEnd);

// The six address lines of a site.
std::string lines_of(std::string_view site, std::string_view ending) {
  std::string out;
  for (const std::string_view prefix : {"", "www.", "m."}) {
    out += fmt::format("0.0.0.0 {0}{1}{2}:: {0}{1}{2}", prefix, site, ending);
  }
  return out;
}

// Both markers end in the same line ending as the lines between them. The blank line that parts a
// section from the text before it is not included, so tests add it themselves when the old file
// has text.
std::string section(std::string_view site, std::string_view ending) {
  return kStart + std::string(ending) + lines_of(site, ending) + kEnd + std::string(ending);
}

// The rendering has to drop old sections, trim blank lines at the end of the file, settle on one
// line ending and only then append the new section. Each case isolates one of these rules or a
// place where two of them meet.
TEST(RenderHostsFile, TakesOldSectionsOutAndPutsTheNewOneLast) {
  struct Case {
    std::string_view name;
    std::string old_bytes;
    Sites sites;
    std::string want;
  };
  // The first case spells out the markers and address lines in full, so a change to a marker
  // constant or to lines_of cannot pass unnoticed; the others use the helpers. One CR LF among the
  // old lines turns all endings into CR LF, and an empty file gets CR LF too. Only blank lines at
  // the end go: with two sections, the one between "a" and "b" stays. The last case splits its
  // literal after \xFE because a hex escape would otherwise swallow the digits of 127.
  const Case cases[] = {
      {.name = "LF file, one site",
       .old_bytes = "127.0.0.1 localhost\n::1 localhost\n",
       .sites = {"s.example"},
       .want = "127.0.0.1 localhost\n::1 localhost\n\n"
               "# PLOVEN Lab: websites blocked by the teacher (added and removed by PLOVEN Lab)\n"
               "0.0.0.0 s.example\n:: s.example\n0.0.0.0 www.s.example\n:: www.s.example\n"
               "0.0.0.0 m.s.example\n:: m.s.example\n# PLOVEN Lab: end\n"},
      {.name = "two sites in list order",
       .old_bytes = "a\n",
       .sites = {"b.example", "a.example"},
       .want = "a\n\n" + kStart + "\n" + lines_of("b.example", "\n") + lines_of("a.example", "\n") + kEnd + "\n"},
      {.name = "no last line end", .old_bytes = "a\nb", .sites = {}, .want = "a\nb\n"},
      {.name = "mixed CR LF and LF", .old_bytes = "a\r\nb\nc", .sites = {}, .want = "a\r\nb\r\nc\r\n"},
      {.name = "empty file with sites", .old_bytes = "", .sites = {"s.example"}, .want = section("s.example", "\r\n")},
      {.name = "empty file without sites", .old_bytes = "", .sites = {}, .want = ""},
      {.name = "one line end", .old_bytes = "\n", .sites = {}, .want = ""},
      {.name = "indented markers",
       .old_bytes = "a\n \t" + kStart + "  \n0.0.0.0 x\n  " + kEnd + "\t\nb\n",
       .sites = {},
       .want = "a\nb\n"},
      {.name = "marker inside a line is kept but ends the trailing blanks",
       .old_bytes = "a\nsee " + kStart + "\n\n \n",
       .sites = {},
       .want = "a\nsee " + kStart + "\n"},
      {.name = "two sections",
       .old_bytes = "a\n\n" + section("x.example", "\n") + "b\n\n" + section("y.example", "\n"),
       .sites = {},
       .want = "a\n\nb\n"},
      {.name = "a start without an end takes the rest",
       .old_bytes = "a\n" + kStart + "\n0.0.0.0 x\nb\n",
       .sites = {},
       .want = "a\n"},
      {.name = "an end outside a section is kept",
       .old_bytes = "a\n" + kEnd + "\n",
       .sites = {},
       .want = "a\n" + kEnd + "\n"},
      {.name = "a new list replaces the old section",
       .old_bytes = "a\r\n\r\n" + section("x.example", "\r\n"),
       .sites = {"y.example"},
       .want = "a\r\n\r\n" + section("y.example", "\r\n")},
      {.name = "bytes that are not UTF-8 stay as they were",
       .old_bytes = "\xFF\xFE"
                    "127.0.0.1 h\xC3\n# caf\xE9\n\n" +
                    section("x.example", "\n"),
       .sites = {"y.example"},
       .want = "\xFF\xFE"
               "127.0.0.1 h\xC3\n# caf\xE9\n\n" +
               section("y.example", "\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_hosts_file(c.old_bytes, c.sites), c.want);
  }
}

// Blocking and then unblocking must be a round trip. This holds for originals that are empty or
// end in exactly one line ending; the table above shows that "a\nb" gains a final one. For the
// empty original, the CR LF section has to vanish without leaving a blank line.
TEST(RenderHostsFile, AnEmptyListGivesBackTheFileBeforeTheSection) {
  for (const std::string original : {"127.0.0.1 localhost\n::1 localhost\n", "a\r\nb\r\n", "\xFF\xFE x\n", ""}) {
    SCOPED_TRACE(original);
    const Sites sites = {"example.com", "example.org"};
    EXPECT_EQ(render_hosts_file(render_hosts_file(original, sites), {}), original);
  }
}

TEST(InternetRuleFor, ExceptsTheLanAndTheHub) {
  const std::vector<std::string> lan_only = {"0.0.0.0-9.255.255.255",      "11.0.0.0-126.255.255.255",
                                             "128.0.0.0-169.253.255.255",  "169.255.0.0-172.15.255.255",
                                             "172.32.0.0-192.167.255.255", "192.169.0.0-223.255.255.255"};
  // Gives a copy of lan_only in which the run at the index is exchanged for the replacement runs,
  // so a case states only what the hub changes. Two replacements mean the hub split the run, one
  // that it sat at its edge.
  auto with = [&](std::size_t at, std::vector<std::string> replacement) {
    auto items = lan_only;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), replacement.begin(), replacement.end());
    return items;
  };
  // An unbroken IPv6 range is written as a prefix. Once a hub cuts it, the remains are written as
  // address ranges up to 3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff, the last address of 2000::/3.
  const std::vector<std::string> v6_all = {"2000::/3"};
  struct Case {
    std::string_view name;
    std::optional<std::string> hub;
    std::vector<std::string> want_v4;
    std::vector<std::string> want_v6;
  };
  const Case cases[] = {
      {.name = "no hub", .hub = std::nullopt, .want_v4 = lan_only, .want_v6 = v6_all},
      {.name = "hub on the LAN", .hub = "192.168.1.10", .want_v4 = lan_only, .want_v6 = v6_all},
      {.name = "hub in a blocked run",
       .hub = "100.64.0.5",
       .want_v4 = with(1, {"11.0.0.0-100.64.0.4", "100.64.0.6-126.255.255.255"}),
       .want_v6 = v6_all},
      {.name = "hub at the first address",
       .hub = "0.0.0.0",
       .want_v4 = with(0, {"0.0.0.1-9.255.255.255"}),
       .want_v6 = v6_all},
      {.name = "hub next to a run's end",
       .hub = "9.255.255.254",
       .want_v4 = with(0, {"0.0.0.0-9.255.255.253", "9.255.255.255"}),
       .want_v6 = v6_all},
      {.name = "multicast hub", .hub = "224.0.0.1", .want_v4 = lan_only, .want_v6 = v6_all},
      {.name = "IPv4 written as IPv6",
       .hub = "::ffff:100.64.0.5",
       .want_v4 = with(1, {"11.0.0.0-100.64.0.4", "100.64.0.6-126.255.255.255"}),
       .want_v6 = v6_all},
      {.name = "global IPv6 hub",
       .hub = "2001:db8::5",
       .want_v4 = lan_only,
       .want_v6 = {"2000::-2001:db8::4", "2001:db8::6-3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
      {.name = "IPv6 hub at the start of the range",
       .hub = "2000::",
       .want_v4 = lan_only,
       .want_v6 = {"2000::1-3fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
      {.name = "link-local IPv6 hub", .hub = "fe80::1", .want_v4 = lan_only, .want_v6 = v6_all},
      {.name = "unique-local IPv6 hub", .hub = "fd00::7", .want_v4 = lan_only, .want_v6 = v6_all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<asio::ip::address> hub;
    if (c.hub) hub = asio::ip::make_address(*c.hub);
    const auto rule = internet_rule_for(hub);
    EXPECT_EQ(rule.ipv4, c.want_v4);
    EXPECT_EQ(rule.ipv6, c.want_v6);
  }
}

// A port on loopback where nothing listens: a probe there fails at once, as
// one to the internet does while the rule works.
std::uint16_t closed_port() {
  // Port 0 lets the system choose a free port. The number is read while the acceptor is open; the
  // acceptor closes on return, and from then on connections to that port are refused.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// A root with recording nft and resolvectl, its hosts file, and probes that
// find no internet.
class WebBench {
 public:
  // Members are initialised in the order they are declared, not in the order of this list. The
  // tools need the runner, the firewall and the root, so those must stay declared above them. The
  // probe and its short timeout are replaced here so that no test reaches out to the real
  // internet.
  WebBench()
      : nft(root / "usr/sbin/nft"),
        resolvectl(root / "usr/bin/resolvectl"),
        runner(platform::make_tool_runner()),
        firewall(platform::make_firewall(*runner, root.path())),
        tools(web_tools_under(*runner, *firewall, root.path(), true)) {
    std::filesystem::create_directories(root / "etc");
    write_hosts(kOriginal);
    tools.probes = {{.address = asio::ip::make_address("127.0.0.1"), .port = closed_port()}};
    tools.probe_timeout = 500ms;
  }

  // The middle line holds bytes that are not valid UTF-8, so every test that compares the whole
  // file also proves that such bytes pass through unchanged.
  static constexpr std::string_view kOriginal = "127.0.0.1 localhost\n\xFF\xFE# not UTF-8\n::1 localhost\n";

  // ASSERT_TRUE returns from the function it stands in, which must therefore return void and
  // cannot be the constructor. A failure is recorded but ends only this helper, not the test that
  // called it.
  void write_hosts(std::string_view bytes) const {
    ASSERT_TRUE(files::replace_file(tools.hosts_file, bytes, files::kReadableByAll).has_value());
  }
  // A file that cannot be read gives a fixed text instead of failing, so a test can expect a
  // missing file with the same comparison as any other content.
  std::string hosts() const {
    auto bytes = files::read_file(tools.hosts_file);
    return bytes ? *bytes : "<unreadable>";
  }
  // Tells whether the file was replaced: equal numbers before and after a call are taken as proof
  // that it was not written again, which comparing the contents could not show.
  ino_t hosts_inode() const {
    struct stat info {};
    ::stat(tools.hosts_file.c_str(), &info);
    return info.st_ino;
  }

  // Everything below refers to files under this folder or to members above it. Destruction runs in
  // reverse order, so the folder goes last, after the tools that use it.
  TempFolder root;
  platform::testing::RecordingTool nft;
  platform::testing::RecordingTool resolvectl;
  std::unique_ptr<platform::ToolRunner> runner;
  std::unique_ptr<platform::Firewall> firewall;
  WebTools tools;
  WebState state;
};

const Runs kFlushed = {{"flush-caches"}};

// Three calls in a row: a new list, the same list and an empty one. The file and the DNS cache may
// be touched by the first and the third only.
TEST(BlockSites, WritesTheSectionAndFlushesOnlyWhenTheFileChanges) {
  WebBench bench;
  testing::LogCapture logs;
  const std::string original(WebBench::kOriginal);

  EXPECT_EQ(run_block_sites_action(bench.state, bench.tools, {"example.com"}), std::nullopt);
  EXPECT_EQ(bench.hosts(), original + "\n" + section("example.com", "\n"));
  EXPECT_EQ(bench.state.blocked, Sites{"example.com"});
  EXPECT_EQ(bench.resolvectl.runs(), kFlushed);

  const auto inode = bench.hosts_inode();
  EXPECT_EQ(run_block_sites_action(bench.state, bench.tools, {"example.com"}), std::nullopt);
  EXPECT_EQ(bench.hosts_inode(), inode) << "the same list wrote the file again";
  EXPECT_EQ(bench.resolvectl.runs(), kFlushed);
  // The second call counts as a success and is logged again, although it wrote nothing and flushed
  // nothing.
  EXPECT_EQ(logs.count("websites blocked sites=[example.com]"), 2u);

  EXPECT_EQ(run_block_sites_action(bench.state, bench.tools, {}), std::nullopt);
  EXPECT_EQ(bench.hosts(), original);
  EXPECT_TRUE(bench.state.blocked.empty());
  EXPECT_EQ(bench.resolvectl.runs(), (Runs{{"flush-caches"}, {"flush-caches"}}));
  EXPECT_TRUE(bench.nft.runs().empty());
}

// The three cases stop at different points: the rights check, the check of the names and the
// reading of the file. None may reach the write, the flush or the state.
TEST(BlockSites, AFailureChangesNothing) {
  struct Case {
    std::string_view name;
    bool admin;
    Sites sites;
    bool remove_hosts;
    std::string want;  // "{path}" stands for the hosts file
  };
  const Case cases[] = {
      {.name = "not the PC's service",
       .admin = false,
       .sites = {"example.com"},
       .remove_hosts = false,
       .want = std::string(kNeedsService)},
      {.name = "a name that is not canonical",
       .admin = true,
       .sites = {"www.example.com"},
       .remove_hosts = false,
       .want = "Enter website names such as example.com."},
      {.name = "an unreadable hosts file",
       .admin = true,
       .sites = {"example.com"},
       .remove_hosts = true,
       .want = "cannot read {path}: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebBench bench;
    bench.tools.is_admin = c.admin;
    // A list from before is put in so that the test can tell a state left alone from one that was
    // emptied or overwritten.
    bench.state.blocked = {"old.example"};
    if (c.remove_hosts) std::filesystem::remove(bench.tools.hosts_file);
    auto want = c.want;
    // The temporary root differs for each bench, so the path can be filled in only here; 6 is the
    // length of "{path}".
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, bench.tools.hosts_file.string());

    EXPECT_EQ(run_block_sites_action(bench.state, bench.tools, c.sites), want);
    EXPECT_EQ(bench.state.blocked, Sites{"old.example"});
    EXPECT_EQ(bench.hosts(), c.remove_hosts ? "<unreadable>" : std::string(WebBench::kOriginal));
    EXPECT_TRUE(bench.resolvectl.runs().empty());
  }
}

TEST(BlockSites, AWriteCutShortLeavesTheFileWhole) {
  WebBench bench;
  bench.state.blocked = {"old.example"};
  // The disk takes no more than the old file's size: a write in place would
  // leave half a hosts file.
  struct rlimit before {};
  // The limit holds for the whole test process, so the old one is saved to be put back. Going over
  // it raises SIGXFSZ, which ends the process by default; with the signal ignored, the write fails
  // with "File too large" instead.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // The old contents would just fit, but the old contents plus a section cannot, so the write is
  // sure to fail part of the way.
  small.rlim_cur = WebBench::kOriginal.size();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, so that the limit and the signal handler are back in
  // place before any expectation runs.
  auto error = run_block_sites_action(bench.state, bench.tools, {"example.com"});
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, "cannot change " + bench.tools.hosts_file.string() + ": File too large");
  EXPECT_EQ(bench.hosts(), WebBench::kOriginal);
  // One entry in the folder means the hosts file alone: the failed write left no partial file
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bench.root / "etc"), {}), 1);
  EXPECT_EQ(bench.state.blocked, Sites{"old.example"});
  EXPECT_TRUE(bench.resolvectl.runs().empty());
}

const std::string kOffWithPublicHub =
    "add table inet PLOVEN-Lab-internet-off\n"
    "delete table inet PLOVEN-Lab-internet-off\n"
    "table inet PLOVEN-Lab-internet-off {\n"
    "  chain output {\n"
    "    type filter hook output priority 0;\n"
    "    ip daddr { 0.0.0.0-9.255.255.255, 11.0.0.0-126.255.255.255, 128.0.0.0-169.253.255.255, "
    "169.255.0.0-172.15.255.255, 172.32.0.0-192.167.255.255, 192.169.0.0-198.51.100.9, "
    "198.51.100.11-223.255.255.255 } drop\n"
    "    ip6 daddr { 2000::/3 } drop\n"
    "  }\n"
    "}\n";
const std::vector<std::string> kDelete = {"delete table inet PLOVEN-Lab-internet-off"};

// The bench's only probe goes to a closed port, so switching off finds the internet gone and
// succeeds. The hub address is set first because the rule has to leave it open.
TEST(Internet, OffPutsTheRuleAndOnTakesItAway) {
  WebBench bench;
  testing::LogCapture logs;
  bench.state.hub_ip = asio::ip::make_address("198.51.100.10");

  EXPECT_EQ(run_internet_action(bench.state, bench.tools, false), std::nullopt);
  EXPECT_TRUE(bench.state.internet_off);
  EXPECT_EQ(bench.nft.runs(), Runs{{kOffWithPublicHub}});
  EXPECT_EQ(logs.count("internet on=false"), 1u);

  EXPECT_EQ(run_internet_action(bench.state, bench.tools, true), std::nullopt);
  EXPECT_FALSE(bench.state.internet_off);
  EXPECT_EQ(bench.nft.runs(), (Runs{{kOffWithPublicHub}, kDelete}));
  EXPECT_EQ(logs.count("internet on=true"), 1u);
}

TEST(Internet, AFirewallThatLetsAProbeThroughIsTold) {
  WebBench bench;
  asio::io_context io;
  // Nothing calls accept: the system completes connections to a listening socket by itself, which
  // is enough for the probe to count as connected.
  asio::ip::tcp::acceptor internet(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  // The first probe finds nothing; the second connects.
  bench.tools.probes.push_back(
      {.address = internet.local_endpoint().address(), .port = internet.local_endpoint().port()});
  bench.state.hub_ip = asio::ip::make_address("198.51.100.10");

  // The rule was accepted but does not work, so the action takes it away again and leaves the
  // state at internet on, rather than claiming a block that is not there.
  EXPECT_EQ(run_internet_action(bench.state, bench.tools, false), std::string(kFirewallOff));
  EXPECT_FALSE(bench.state.internet_off);
  EXPECT_EQ(bench.nft.runs(), (Runs{{kOffWithPublicHub}, kDelete}));
}

// Switching on fails only if the table may still be there. "No such file or directory" from nft
// means it is already gone, which is the wanted result and counts as success.
TEST(Internet, OnIsReportedOnlyWhenTheRuleIsGone) {
  struct Case {
    std::string_view name;
    std::string nft_says;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {.name = "refused while the table stays",
       .nft_says = "Error: Could not process rule: Device or resource busy",
       .want = "Windows Firewall refused: Error: Could not process rule: Device or resource busy"},
      {.name = "already gone",
       .nft_says =
           "Error: Could not process rule: No such file or directory\ndelete table inet PLOVEN-Lab-internet-off",
       .want = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebBench bench;
    bench.state.internet_off = true;
    bench.nft.answer(1, c.nft_says);
    EXPECT_EQ(run_internet_action(bench.state, bench.tools, true), c.want);
    // The state stays off exactly when an error came back, so it keeps matching the rule.
    EXPECT_EQ(bench.state.internet_off, c.want.has_value());
    EXPECT_EQ(bench.nft.runs(), Runs{kDelete});
  }
}

// Three failures in turn on one bench: no rights, a refusal by nft and an nft that cannot be
// started. Without rights both directions are refused before nft is run.
TEST(Internet, FailuresLeaveTheStateAsItWas) {
  WebBench bench;
  bench.tools.is_admin = false;
  EXPECT_EQ(run_internet_action(bench.state, bench.tools, false), std::string(kNeedsService));
  EXPECT_EQ(run_internet_action(bench.state, bench.tools, true), std::string(kNeedsService));
  EXPECT_TRUE(bench.nft.runs().empty());
  EXPECT_FALSE(bench.state.internet_off);

  bench.tools.is_admin = true;
  bench.nft.answer(1, "Error: syntax error, unexpected junk");
  EXPECT_EQ(run_internet_action(bench.state, bench.tools, false),
            "Windows Firewall refused: Error: syntax error, unexpected junk");
  EXPECT_FALSE(bench.state.internet_off);

  std::filesystem::remove(bench.nft.path());
  auto missing = run_internet_action(bench.state, bench.tools, false);
  ASSERT_TRUE(missing.has_value());
  // Only the start is compared, since the rest of the message gives the reason the start failed.
  EXPECT_TRUE(missing->starts_with("could not run netsh: ")) << *missing;
  EXPECT_FALSE(bench.state.internet_off);
}

// The rule names the hub's address, so a hub that moves while the internet is off would be cut off
// along with it. The calls go through the cases in which nothing must be run before the one that
// needs a new rule.
TEST(AllowNewHubAddress, PutsTheRuleAgainOnlyForANewAddressWhileOff) {
  WebBench bench;
  testing::LogCapture logs;
  const auto hub = asio::ip::make_address("198.51.100.10");

  allow_new_hub_address(bench.state, bench.tools, hub);  // internet on: only remembered
  EXPECT_EQ(bench.state.hub_ip, hub);
  EXPECT_TRUE(bench.nft.runs().empty());

  bench.state.internet_off = true;
  allow_new_hub_address(bench.state, bench.tools, hub);           // the same address
  allow_new_hub_address(bench.state, bench.tools, std::nullopt);  // a host name: kept
  EXPECT_EQ(bench.state.hub_ip, hub);
  EXPECT_TRUE(bench.nft.runs().empty());

  // An older address is put in place so that the same hub now counts as new; the rule is then
  // written in full with the new exception.
  bench.state.hub_ip = asio::ip::make_address("203.0.113.9");
  allow_new_hub_address(bench.state, bench.tools, hub);
  EXPECT_EQ(bench.nft.runs(), Runs{{kOffWithPublicHub}});

  // A refusal here has no caller to go to, so it ends in the log. The internet still counts as
  // off, and the new address is remembered all the same.
  bench.nft.answer(1, "Error: Could not process rule: Operation not permitted");
  allow_new_hub_address(bench.state, bench.tools, asio::ip::make_address("203.0.113.9"));
  EXPECT_TRUE(bench.state.internet_off);
  EXPECT_EQ(bench.state.hub_ip, asio::ip::make_address("203.0.113.9"));
  EXPECT_EQ(logs.count("could not let the new hub address through: Windows Firewall refused: Error: Could not "
                       "process rule: Operation not permitted"),
            1u);
}

// The clean-up gets no WebState: it finds what an earlier run left from the hosts file itself and
// asks for the table to be deleted without knowing whether it exists. The section is therefore
// written straight into the file here.
TEST(CleanUpLessonLeftovers, RemovesTheRuleAndTheSectionAndFlushes) {
  WebBench bench;
  testing::LogCapture logs;
  const std::string original(WebBench::kOriginal);
  bench.write_hosts(original + "\n" + section("example.com", "\n"));

  clean_up_lesson_leftovers(bench.tools);
  EXPECT_EQ(bench.nft.runs(), Runs{kDelete});
  EXPECT_EQ(bench.hosts(), original);
  EXPECT_EQ(bench.resolvectl.runs(), kFlushed);
  EXPECT_EQ(logs.count("websites blocked by an earlier lesson unblocked"), 1u);

  // Nothing left: the file is not written and the cache not flushed.
  const auto inode = bench.hosts_inode();
  clean_up_lesson_leftovers(bench.tools);
  EXPECT_EQ(bench.hosts_inode(), inode);
  EXPECT_EQ(bench.resolvectl.runs(), kFlushed);
  EXPECT_EQ(logs.count("websites blocked by an earlier lesson unblocked"), 1u);
}

// The rule and the hosts file are undone independently, and here both fail. Only the firewall's
// refusal is logged.
TEST(CleanUpLessonLeftovers, TellsWhatItCouldNotUndo) {
  WebBench bench;
  testing::LogCapture logs;
  bench.nft.answer(1, "Error: Could not process rule: Device or resource busy");
  std::filesystem::remove(bench.tools.hosts_file);

  clean_up_lesson_leftovers(bench.tools);
  EXPECT_EQ(logs.count("could not remove the internet rule of an earlier lesson: Windows Firewall refused: Error: "
                       "Could not process rule: Device or resource busy"),
            1u);
  // A hosts file that cannot be read is passed over without a word.
  EXPECT_EQ(logs.count("websites"), 0u);
  // With no section removed there is nothing for the DNS cache to forget, so no flush is run.
  EXPECT_TRUE(bench.resolvectl.runs().empty());
}

// The hosts file is what blocks the sites; the flush only makes the change show sooner. A flush
// that cannot run must therefore not turn the action into a failure.
TEST(FlushDns, AMissingResolvectlIsIgnored) {
  WebBench bench;
  std::filesystem::remove(bench.resolvectl.path());
  EXPECT_EQ(run_block_sites_action(bench.state, bench.tools, {"example.com"}), std::nullopt);
  EXPECT_EQ(bench.state.blocked, Sites{"example.com"});
}

}  // namespace
}  // namespace lab::agent::pc
