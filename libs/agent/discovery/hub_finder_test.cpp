/*
 * Checks the listing, the pairing choice and the LAN search without a network. FakeLan stands in
 * for the look-up and the probe and records each call, Printed gathers the text for the prompt,
 * and LogLines catches the log. The tests compare whole texts and the recorded calls, so they also
 * fix how long each use listens and which hubs it probes.
 */
#include "agent/discovery/hub_finder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/log.hpp"

namespace lab::agent::discovery {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using ip::tcp;
using namespace std::chrono_literals;

// Runs one coroutine to its end on a context of its own. The fakes finish without waiting for
// anything outside, so run() returns as soon as the task is done. An exception from the task
// leaves through run().
template <class T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    out = std::move(value);
  });
  io.run();
  return std::move(*out);
}

tcp::endpoint at(std::string_view address, std::uint16_t port = 7401) {
  return {ip::make_address(std::string(address)), port};
}

// The "ca" given by default fits the fingerprint of the LanSearch tests; the listing and the
// pairing look-up do not read it.
DiscoveredHub hub(std::string instance, std::optional<std::uint16_t> version, std::vector<tcp::endpoint> addresses,
                  std::string ca = "1a2b3c4d5e6f7081") {
  return {.instance = std::move(instance),
          .lab = "",
          .ca = std::move(ca),
          .addresses = std::move(addresses),
          .version = version};
}

// The fake's lambdas call this and give_probe and are not coroutines themselves. The task thus
// owns its value and does not reach back into a lambda's captures.
asio::awaitable<Result<std::vector<DiscoveredHub>>> give_hubs(Result<std::vector<DiscoveredHub>> hubs) {
  co_return hubs;
}

asio::awaitable<std::optional<tcp::endpoint>> give_probe(std::optional<tcp::endpoint> reached) {
  co_return reached;
}

// A finder whose look-up gives `hubs` and whose probe reaches the first
// address that is not in `unreachable`; it records what it was asked.
struct FakeLan {
  // What the next look-up gives, a list or an error. Tests may change it between runs, since
  // finder() reads it at the time of the call.
  Result<std::vector<DiscoveredHub>> hubs = std::vector<DiscoveredHub>{};
  std::vector<tcp::endpoint> unreachable;
  std::vector<std::chrono::milliseconds> looked;
  std::vector<std::vector<tcp::endpoint>> probed;

  // Both lambdas hold `this`, so the FakeLan must outlive the finder. The two times are left at
  // HubFinder's defaults, which is where the 4000 ms and 3000 ms in the checks come from.
  HubFinder finder() {
    return {.look =
                [this](std::chrono::milliseconds listening) {
                  looked.push_back(listening);
                  return give_hubs(hubs);
                },
            .probe =
                [this](std::vector<tcp::endpoint> addresses) {
                  // Recorded when the probe is called, with the whole list in the order given,
                  // reachable or not.
                  probed.push_back(addresses);
                  std::optional<tcp::endpoint> reached;
                  for (const auto& address : addresses) {
                    if (std::ranges::find(unreachable, address) == unreachable.end()) {
                      reached = address;
                      break;
                    }
                  }
                  return give_probe(reached);
                }};
  }
};

// The sink appends to `text` through `this`, so the object must stay in place while a task prints.
struct Printed {
  std::string text;
  Sink sink() {
    return [this](std::string_view more) { text += more; };
  }
};

// One hub of version 1, one of version 2 and one without a version: the last two both get the
// mark, and all addresses are shown, not just the first.
TEST(FindListing, ListsEveryHubThatAnsweredWithoutProbing) {
  FakeLan lan;
  lan.hubs = std::vector<DiscoveredHub>{
      hub("Room 4 (1a2b3c)", 1, {at("10.0.0.5"), at("fd00::5"), at("169.254.0.5")}),
      hub("Room 5 (ffeedd)", 2, {at("192.168.1.9")}, "ffeedd0011223344"),
      hub("Room 6 (abcdef)", std::nullopt, {at("172.16.0.6", 7500)}, ""),
  };
  Printed printed;
  // The finder and the sink are temporaries that the task holds by reference. They live to the end
  // of this full expression, and run_task finishes the task within it.
  ASSERT_TRUE(run_task(list_hubs(lan.finder(), printed.sink())).has_value());
  EXPECT_EQ(printed.text,
            "Looking for lab hubs on this network...\n"
            "Room 4 (1a2b3c)  10.0.0.5:7401, [fd00::5]:7401, 169.254.0.5:7401\n"
            "Room 5 (ffeedd)  192.168.1.9:7401  (different version)\n"
            "Room 6 (abcdef)  172.16.0.6:7500  (different version)\n");
  EXPECT_EQ(lan.looked, (std::vector<std::chrono::milliseconds>{4000ms}));
  EXPECT_TRUE(lan.probed.empty());
}

TEST(FindListing, SaysWhenNoHubAnsweredAndWhenItCannotLook) {
  FakeLan lan;
  Printed printed;
  ASSERT_TRUE(run_task(list_hubs(lan.finder(), printed.sink())).has_value());
  EXPECT_EQ(printed.text, "Looking for lab hubs on this network...\nNo lab hub answered on this network.\n");

  // The same fake, now with a look-up that fails. The search line is still printed, because it
  // goes out before the look-up.
  lan.hubs = fail(Errc::io, "could not bind port 5353 for mDNS: Address in use");
  Printed failed;
  auto result = run_task(list_hubs(lan.finder(), failed.sink()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().describe(),
            "cannot look for hubs on this network: could not bind port 5353 for mDNS: Address in use");
  EXPECT_EQ(failed.text, "Looking for lab hubs on this network...\n");
}

// Each case gives the hubs and the dead addresses, then what must come back: an address or an
// error text, the printed text, and the number of probes.
TEST(PairingLookUp, PicksTheOneHubOfVersionOneOrSaysWhyNot) {
  struct Case {
    std::string_view name;
    std::vector<DiscoveredHub> hubs;
    std::vector<tcp::endpoint> unreachable;
    std::optional<std::string> address;
    std::string error;
    std::string printed;
    // Calls of the probe function, not addresses tried: the hub with two addresses counts as 1. It
    // is 0 wherever the choice fails before probing.
    std::size_t probes;
  };
  const std::string search = "Looking for lab hubs on this network...\n";
  const std::vector<Case> cases = {
      {"nothing",
       {},
       {},
       std::nullopt,
       "No lab hub found on this network. Is PLOVEN Lab open on the teacher's PC? Or give its address: seatwarden "
       "pair <code> --hub 192.168.1.10:7401",
       search,
       0},
      {"only other versions",
       {hub("Room 5 (ffeedd)", 2, {at("192.168.1.9")}), hub("Room 6 (abcdef)", std::nullopt, {at("10.0.0.6")})},
       {},
       std::nullopt,
       "No lab hub found on this network. Is PLOVEN Lab open on the teacher's PC? Or give its address: seatwarden "
       "pair <code> --hub 192.168.1.10:7401",
       search,
       0},
      {"two labs",
       {hub("Room 4 (1a2b3c)", 1, {at("10.0.0.5"), at("169.254.0.5")}), hub("Room 7 (777777)", 1, {at("fd00::7")})},
       {},
       std::nullopt,
       "Several labs answered:\n  Room 4 (1a2b3c)  10.0.0.5:7401\n  Room 7 (777777)  [fd00::7]:7401\nPick one: "
       "seatwarden pair <code> --hub <address>",
       search,
       0},
      {"one of version 1 beside one of version 2",
       {hub("Room 4 (1a2b3c)", 1, {at("10.0.0.5"), at("fd00::5")}), hub("Room 5 (ffeedd)", 2, {at("192.168.1.9")})},
       {at("10.0.0.5")},
       "[fd00::5]:7401",
       "",
       search + "Found Room 4 (1a2b3c) at [fd00::5]:7401.\n",
       1},
      {"unreachable",
       {hub("Room 4 (1a2b3c)", 1, {at("10.0.0.5")})},
       {at("10.0.0.5")},
       std::nullopt,
       "Room 4 (1a2b3c), answered but cannot be reached from this PC",
       search,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLan lan;
    lan.hubs = c.hubs;
    lan.unreachable = c.unreachable;
    Printed printed;
    auto result = run_task(find_hub_for_pairing(lan.finder(), printed.sink()));
    // A case with an address expects success; the others compare the full error text.
    if (c.address) {
      ASSERT_TRUE(result.has_value()) << result.error().describe();
      EXPECT_EQ(*result, *c.address);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().describe(), c.error);
    }
    // Failures print nothing beyond the search line: their text travels in the error, not through
    // the sink.
    EXPECT_EQ(printed.text, c.printed);
    EXPECT_EQ(lan.looked, (std::vector<std::chrono::milliseconds>{4000ms}));
    EXPECT_EQ(lan.probed.size(), c.probes);
  }
}

// Catches the agent's log lines as "<level> <message>" while it lives. The log's settings and
// observer are shared by the whole process, so two of these must not overlap.
struct LogLines {
  LogLines() {
    // The filter must let debug through, or the "no hub of this lab" line would not reach the
    // observer.
    log::init(*log::parse_filter("debug"), false);
    log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
      // A match by prefix, which takes in targets such as lab_agent::discover as well.
      if (target.starts_with("lab_agent"))
        lines.push_back(std::string(log::level_name(level)) + " " + std::string(message));
    });
  }
  ~LogLines() {
    // The observer holds `this`, so it is taken off before `lines` goes away.
    log::set_observer({});
    log::init(log::Filter{}, false);
  }
  std::vector<std::string> lines;
};

// Each hub but A and G fails one condition: B has another lab's "ca", C version 2, D an empty
// "ca", F no version, and E matches but cannot be reached.
TEST(LanSearch, KeepsThisLabsHubsOfVersionOneThatCanBeReachedRememberedFirst) {
  // 16 digits and 48 more make 64, the length of a SHA-256 in hex. Prefixes of 6, 8 and 16 digits
  // all match it.
  const std::string fingerprint = "1a2b3c4d5e6f7081" + std::string(48, '0');
  FakeLan lan;
  lan.hubs = std::vector<DiscoveredHub>{
      hub("A (1a2b3c)", 1, {at("10.0.0.1"), at("10.0.1.1")}, "1a2b3c4d5e6f7081"),
      hub("B (ffffff)", 1, {at("10.0.0.2")}, "ffffff0000000000"),
      hub("C (1a2b3c)", 2, {at("10.0.0.3")}, "1a2b3c4d5e6f7081"),
      hub("D (000000)", 1, {at("10.0.0.4")}, ""),
      hub("E (1a2b3c)", 1, {at("10.0.0.5")}, "1a2b3c"),
      hub("F (1a2b3c)", std::nullopt, {at("10.0.0.6")}, "1a2b3c4d5e6f7081"),
      hub("G (1a2b3c)", 1, {at("fd00::7")}, "1a2b3c4d"),
  };
  lan.unreachable = {at("10.0.0.1"), at("10.0.0.5")};
  {
    LogLines logs;
    auto candidates = run_task(lan_search(lan.finder(), fingerprint, "192.168.5.5:7401"));
    EXPECT_EQ(candidates, (std::vector<std::string>{"192.168.5.5:7401", "10.0.1.1:7401", "[fd00::7]:7401"}));
    EXPECT_EQ(logs.lines,
              (std::vector<std::string>{
                  "info looking for this lab's hub candidates=[192.168.5.5:7401, 10.0.1.1:7401, [fd00::7]:7401]"}));
  }
  EXPECT_EQ(lan.looked, (std::vector<std::chrono::milliseconds>{3000ms}));
  // Only this lab's hubs of version 1 are probed, one after the other.
  ASSERT_EQ(lan.probed.size(), 3u);
  EXPECT_EQ(lan.probed[0], (std::vector<tcp::endpoint>{at("10.0.0.1"), at("10.0.1.1")}));
  // E was probed, since its short "ca" fits; it is missing above only because nothing answered.
  EXPECT_EQ(lan.probed[1], (std::vector<tcp::endpoint>{at("10.0.0.5")}));
  EXPECT_EQ(lan.probed[2], (std::vector<tcp::endpoint>{at("fd00::7")}));

  // The remembered address found on the LAN stands first, once.
  EXPECT_EQ(run_task(lan_search(lan.finder(), fingerprint, "[fd00::7]:7401")),
            (std::vector<std::string>{"[fd00::7]:7401", "10.0.1.1:7401"}));
}

// Two ways to end up without hubs: a look-up that finds none, logged at debug, and one that fails,
// logged as a warning.
TEST(LanSearch, NoAnswerOrNoLookUpLeavesTheRememberedAddress) {
  FakeLan lan;
  {
    LogLines logs;
    // The inner block ends this LogLines before the next one starts; otherwise its destructor
    // would take off the new observer.
    EXPECT_TRUE(run_task(lan_search(lan.finder(), "1a2b", std::nullopt)).empty());
    EXPECT_EQ(logs.lines, (std::vector<std::string>{"debug no hub of this lab on the LAN yet"}));
  }
  lan.hubs = fail(Errc::not_found, "no network interface to use for mDNS");
  LogLines logs;
  // The failure does not reach the caller: the remembered address comes back alone, and the usual
  // info line follows the warning.
  EXPECT_EQ(run_task(lan_search(lan.finder(), "1a2b", "10.9.9.9:7401")), (std::vector<std::string>{"10.9.9.9:7401"}));
  EXPECT_EQ(logs.lines,
            (std::vector<std::string>{"warn cannot look for the hub on the LAN: no network interface to use for mDNS",
                                      "info looking for this lab's hub candidates=[10.9.9.9:7401]"}));
}

}  // namespace
}  // namespace lab::agent::discovery
