/*
 * Checks the look-up from its smallest parts up to a real mDNS exchange. The text, version and
 * sorting helpers are run on fixed tables, HubTable on answers built by hand, and the probe on
 * real loopback sockets. The last test publishes a service with a responder and browses for it
 * inside a network namespace. Coroutines are driven by run_task, which runs the test's own
 * io_context until the task has ended.
 */
#include "agent/discovery/discovery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mdns/responder.hpp"
#include "mdns/testing/netns.hpp"

namespace lab::agent::discovery {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using ip::tcp;
using namespace std::chrono_literals;

// Runs one coroutine to its end on the caller's context. The handler writes to a local by
// reference, which holds because run() returns only when no work is left. An exception from the
// task is rethrown in the handler and leaves through run().
template <class T>
T run_task(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    out = std::move(value);
  });
  // A context that ran out of work stays stopped, and run() would return at once; restart() lets
  // one context serve several tasks in turn.
  io.restart();
  io.run();
  return std::move(*out);
}

tcp::endpoint at(std::string_view address, std::uint16_t port = 7401) {
  return {ip::make_address(std::string(address)), port};
}

// Besides the escapes, the cases cover names without the hub type: "Other._other._tcp.local..."
// keeps its type and loses only the dots at the end.
TEST(HubDiscovery, InstanceNameUndoesTheEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Room 4 (1a2b3c)._ploven-lab._tcp.local.", "Room 4 (1a2b3c)"},
      {"Room 4\\. Upstairs (1a2b3c)._ploven-lab._tcp.local.", "Room 4. Upstairs (1a2b3c)"},
      {"A\\\\B (1a2b3c)._ploven-lab._tcp.local.", "A\\B (1a2b3c)"},
      {"Lab\\\\\\. X._ploven-lab._tcp.local.", "Lab\\. X"},
      {"Other._other._tcp.local...", "Other._other._tcp.local"},
      {"Room 4..", "Room 4"},
  };
  for (const auto& [full, instance] : cases) {
    SCOPED_TRACE(full);
    EXPECT_EQ(instance_name(full), instance);
  }
}

// The edges are 65535, the last value that fits, and 65536, the first that does not. One "+" is
// dropped, so "+1" gives 1 while "++1" gives none.
TEST(HubDiscovery, TxtVersionIsADecimalNumberUpTo65535) {
  const std::pair<std::optional<std::string>, std::optional<std::uint16_t>> cases[] = {
      {"1", 1},
      {"+1", 1},
      {"65535", 65535},
      {"007", 7},
      {"1.0", {}},
      {"-1", {}},
      {"", {}},
      {"65536", {}},
      {"+", {}},
      {"++1", {}},
      {" 1", {}},
      {std::nullopt, {}},
      {"99999999999999999999", {}},
  };
  for (const auto& [text, version] : cases) {
    SCOPED_TRACE(text.value_or("(absent)"));
    EXPECT_EQ(txt_version(text), version);
  }
  // Keys match without regard to case; the first string with the key counts.
  const std::vector<std::string> txt = {"V=2", "v=1", "Lab=Room 4", "flag", "ca=="};
  EXPECT_EQ(txt_value(txt, "v"), "2");
  EXPECT_EQ(txt_value(txt, "lab"), "Room 4");
  EXPECT_EQ(txt_value(txt, "flag"), "");
  EXPECT_EQ(txt_value(txt, "ca"), "=");
  EXPECT_EQ(txt_value(txt, "missing"), std::nullopt);
}

TEST(HubDiscovery, AddressesSortByClassKeepingTheirOrderWithinOne) {
  std::vector<tcp::endpoint> addresses = {at("169.254.1.1"), at("fd00::1"),     at("203.0.113.5"), at("10.1.1.1"),
                                          at("127.0.0.1"),   at("192.168.1.2"), at("172.31.0.1"),  at("172.32.0.1"),
                                          at("::1"),         at("172.16.0.1")};
  sort_by_address_class(addresses);
  EXPECT_EQ(addresses, (std::vector<tcp::endpoint>{at("10.1.1.1"), at("192.168.1.2"), at("172.31.0.1"),
                                                   at("172.16.0.1"), at("203.0.113.5"), at("172.32.0.1"), at("fd00::1"),
                                                   at("::1"), at("169.254.1.1"), at("127.0.0.1")}));
  EXPECT_EQ(endpoints_text({at("10.1.1.1"), at("fd00::1", 7500)}), "10.1.1.1:7401, [fd00::1]:7500");
}

// Builds an answer as the browser would deliver it. The addresses are parsed here, and
// make_address throws on a malformed one.
mdns::ResolvedService answer(std::string full_name, std::vector<std::string> txt, std::vector<std::string> addresses,
                             std::uint16_t port = 7401) {
  mdns::ResolvedService service{.full_name = std::move(full_name), .port = port, .txt = std::move(txt)};
  for (const auto& address : addresses) service.addresses.push_back(ip::make_address(address));
  return service;
}

// The keys are given in mixed case and the "ca" value in capitals, so one entry checks the key
// match, the lowering of "ca" and the merging together.
TEST(HubDiscovery, AHubThatAnswersTwiceIsOneHubWithEveryAddressOnce) {
  HubTable table;
  table.add(answer("Room 4 (1a2b3c)._ploven-lab._tcp.local.", {"v=+1", "LAB=Room 4", "Ca=1A2B3C4D5E6F7081"},
                   {"169.254.0.4", "fd00::4"}));
  // A second network card: new addresses join, the texts stay the first ones.
  const DiscoveredHub merged = table.add(
      answer("Room 4 (1a2b3c)._ploven-lab._tcp.local.", {"v=2", "lab=Other"}, {"fd00::4", "192.168.1.4", "127.0.0.1"}));
  EXPECT_EQ(merged.addresses,
            (std::vector<tcp::endpoint>{at("192.168.1.4"), at("fd00::4"), at("169.254.0.4"), at("127.0.0.1")}));
  table.add(answer("alpha (000000)._ploven-lab._tcp.local.", {"v=1"}, {"10.0.0.9"}));
  table.add(answer("Zeta (000000)._ploven-lab._tcp.local.", {}, {"10.0.0.8"}, 7500));
  // Makes an entry in the table, but one without an endpoint.
  table.add(answer("Empty (000000)._ploven-lab._tcp.local.", {"v=1"}, {}));

  const auto hubs = table.result();
  ASSERT_EQ(hubs.size(), 3u);  // the hub without an address is left out
  // Version 1 and the lab text come from the first answer; the "v=2" and "lab=Other" of the second
  // changed nothing.
  EXPECT_EQ(hubs[0], (DiscoveredHub{.instance = "Room 4 (1a2b3c)",
                                    .lab = "Room 4",
                                    .ca = "1a2b3c4d5e6f7081",
                                    .addresses = merged.addresses,
                                    .version = 1}));
  EXPECT_EQ(hubs[1].instance, "Zeta (000000)");  // byte order: capitals first
  EXPECT_EQ(hubs[1].version, std::nullopt);
  EXPECT_EQ(hubs[1].lab, "");
  EXPECT_EQ(hubs[1].addresses, (std::vector<tcp::endpoint>{at("10.0.0.8", 7500)}));
  EXPECT_EQ(hubs[2].instance, "alpha (000000)");
}

// The acceptors never accept: the system completes the handshake for a listening socket by itself,
// which is all the probe needs.
TEST(HubDiscovery, TheProbeGivesTheFirstReachableAddressInListOrder) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, read back below with local_endpoint().
  tcp::acceptor first(io, tcp::endpoint(ip::address_v4::loopback(), 0));
  tcp::acceptor second(io, tcp::endpoint(ip::address_v4::loopback(), 0));
  const auto open_one = first.local_endpoint();
  const auto open_two = second.local_endpoint();
  tcp::endpoint closed;
  {
    // Takes a port and gives it back at the end of the block, so that nothing listens there and a
    // connection is refused.
    tcp::acceptor gone(io, tcp::endpoint(ip::address_v4::loopback(), 0));
    closed = gone.local_endpoint();
  }
  // Both open ports answer, and the refused one before them is passed over. Swapping the two in
  // the next check shows that the list order decides.
  EXPECT_EQ(run_task(io, probe_hub_addresses({closed, open_two, open_one})), open_two);
  EXPECT_EQ(run_task(io, probe_hub_addresses({open_one, open_two})), open_one);
  EXPECT_EQ(run_task(io, probe_hub_addresses({closed})), std::nullopt);
  EXPECT_EQ(run_task(io, probe_hub_addresses({})), std::nullopt);
}

// On the loopback interface of a namespace of the test's own: the look-up
// finds a published hub, and takes its whole listening time.
TEST(HubDiscovery, ALookUpGathersForItsWholeListeningTime) {
  LAB_REQUIRE_NAMESPACES(false);
  auto ns = mdns::testing::NetNamespace::create();
  ASSERT_TRUE(ns.has_value()) << ns.error().describe();
  (*ns)->run([] {
    // Checked before the responder starts, so that its announcements do not go out on the
    // machine's real network. A failed ASSERT leaves only this lambda, not the whole test.
    ASSERT_TRUE(mdns::testing::in_private_namespace());
    // The same options serve the responder and the look-up, so both use the loopback interface and
    // can hear each other.
    const mdns::Options loopback{.interfaces = std::vector<ip::address_v4>{ip::address_v4::loopback()}};
    auto responder = mdns::Responder::start(loopback);
    ASSERT_TRUE(responder.has_value()) << responder.error().describe();
    ASSERT_TRUE((*responder)
                    ->register_service({.type = std::string(kHubServiceType),
                                        .instance = "Room 4. Upstairs (1a2b3c)",
                                        .host = "ploven-lab-1a2b3c.local.",
                                        .port = 7401,
                                        .txt = {"v=1", "lab=Room 4. Upstairs", "ca=1a2b3c4d5e6f7081"}})
                    .has_value());
    asio::io_context io;
    // The registration reaches the responder's thread a moment later, and on
    // a busy machine that can be after a first query: wait until it answers.
    const auto ready_by = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      // An empty result is a normal outcome here and leads to another round; only an error or the
      // 15 s limit ends the test.
      auto seen = run_task(io, look_for_hubs(400ms, loopback));
      ASSERT_TRUE(seen.has_value()) << seen.error().describe();
      if (!seen->empty()) break;
      ASSERT_LT(std::chrono::steady_clock::now(), ready_by) << "the responder never answered";
    }
    const auto start = std::chrono::steady_clock::now();
    auto hubs = run_task(io, look_for_hubs(400ms, loopback));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(hubs.has_value()) << hubs.error().describe();
    // The hub answers early, yet the look-up must go on to its deadline. The upper bound is wide
    // to leave room for a busy machine.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
    ASSERT_EQ(hubs->size(), 1u);
    EXPECT_EQ((*hubs)[0], (DiscoveredHub{.instance = "Room 4. Upstairs (1a2b3c)",
                                         .lab = "Room 4. Upstairs",
                                         .ca = "1a2b3c4d5e6f7081",
                                         .addresses = {at("::1"), at("127.0.0.1")},
                                         .version = 1}));
    (*responder)->shutdown();
    EXPECT_TRUE((*responder)->wait_stopped(1s));
  });
}

}  // namespace
}  // namespace lab::agent::discovery
