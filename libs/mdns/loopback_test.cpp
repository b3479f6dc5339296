// The responder and the browser on real sockets, both in one process, in a
// network namespace of the test's own with only its loopback interface.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mdns/browser.hpp"
#include "mdns/responder.hpp"
#include "mdns/testing/netns.hpp"

namespace lab::mdns {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::in_private_namespace;
using testing::NetNamespace;

constexpr std::string_view kType = "_ploven-lab._tcp.local.";

// Naming the interface keeps both sides on loopback, the only one the private namespace has.
Options loopback() {
  return {.interfaces = std::vector<ip::address_v4>{ip::address_v4::loopback()}};
}

ServiceEntry service() {
  return {.type = std::string(kType),
          .instance = "Room 4 (1a2b3c)",
          .host = "ploven-lab-1a2b3c.local.",
          .port = 7401,
          .txt = {"v=1", "lab=Room 4", "ca=1a2b3c4d5e6f7081"}};
}

// Waits for the next event or the time limit, whichever comes first; none means the limit won. The
// browser is passed by pointer and must outlive the coroutine.
asio::awaitable<std::optional<BrowseEvent>> wait_event(Browser* browser, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The `||` operator cancels the side that lost. Without that, the timer would keep the
  // io_context busy for the full limit even after an early event.
  auto first = co_await (browser->next_event() || timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

// Lets a plain test body wait for an event: it spawns the coroutine and runs the io_context on
// this thread until no work is left. The handler writes to a local through a reference, so the
// coroutine must have finished before this returns. An exception from it is not passed on; the
// result is then none.
std::optional<BrowseEvent> next_within(asio::io_context& io, Browser& browser, std::chrono::milliseconds limit) {
  std::optional<BrowseEvent> event;
  asio::co_spawn(io, wait_event(&browser, limit),
                 [&](std::exception_ptr, std::optional<BrowseEvent> got) { event = std::move(got); });
  // After run() has ended for lack of work the context counts as stopped, and a further run()
  // would return at once; restart() makes repeated calls possible.
  io.restart();
  io.run();
  return event;
}

TEST(MdnsOnLoopback, ABrowseResolvesTheServiceAndSeesItsGoodbye) {
  LAB_REQUIRE_NAMESPACES(false);
  auto ns = NetNamespace::create();
  ASSERT_TRUE(ns.has_value()) << ns.error().describe();
  (*ns)->run([] {
    // Checked before a socket is opened, so the test never multicasts on the machine's real
    // network. A failing ASSERT in here returns from the lambda only, not from the test body.
    ASSERT_TRUE(in_private_namespace());
    auto responder = Responder::start(loopback());
    ASSERT_TRUE(responder.has_value()) << responder.error().describe();
    // Automatic addresses: those of the loopback interface.
    EXPECT_EQ((*responder)->addresses(),
              (std::vector<ip::address>{ip::make_address("127.0.0.1"), ip::make_address("::1")}));
    auto full = (*responder)->register_service(service());
    ASSERT_TRUE(full.has_value()) << full.error().describe();
    EXPECT_EQ(*full, "Room 4 (1a2b3c)._ploven-lab._tcp.local.");

    asio::io_context io;
    auto browser = Browser::start(io.get_executor(), kType, loopback());
    ASSERT_TRUE(browser.has_value()) << browser.error().describe();
    // Real time passes here, unlike in the in-memory tests, so the limit is an upper bound and not
    // an expected duration.
    auto event = next_within(io, **browser, 3s);
    ASSERT_TRUE(event.has_value());
    const auto* found = std::get_if<ResolvedService>(&*event);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->full_name, *full);
    EXPECT_EQ(found->port, 7401);
    EXPECT_EQ(found->txt, service().txt);
    EXPECT_EQ(found->host, "ploven-lab-1a2b3c.local.");
    EXPECT_EQ(found->addresses, (*responder)->addresses());

    ASSERT_TRUE((*responder)->unregister(*full).has_value());
    // Later announcements or answers may still come first; the goodbye follows.
    std::optional<ServiceRemoved> removed;
    // Accepts up to ten events, each within two seconds. The removal is copied out because `event`
    // is overwritten on the next round.
    for (int i = 0; i < 10 && !removed; ++i) {
      event = next_within(io, **browser, 2s);
      ASSERT_TRUE(event.has_value());
      if (auto* gone = std::get_if<ServiceRemoved>(&*event)) removed = *gone;
    }
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->full_name, *full);

    (*responder)->shutdown();
    // shutdown() does not itself wait for the end, so the test gives the responder a second to
    // finish before checking that it refuses new services.
    EXPECT_TRUE((*responder)->wait_stopped(1s));
    EXPECT_FALSE((*responder)->register_service(service()).has_value());
    (*browser)->stop();
    // A stopped browser delivers nothing more, so the wait must come back empty.
    EXPECT_FALSE(next_within(io, **browser, 1s).has_value());
  });
}

// A query from another port than 5353 is a legacy one: the answer comes back
// to that port, with the query's id and question and TTLs of at most 10 s.
TEST(MdnsOnLoopback, ALegacyQueryGetsItsUnicastAnswer) {
  LAB_REQUIRE_NAMESPACES(false);
  auto ns = NetNamespace::create();
  ASSERT_TRUE(ns.has_value()) << ns.error().describe();
  (*ns)->run([] {
    ASSERT_TRUE(in_private_namespace());
    auto responder = Responder::start(loopback());
    ASSERT_TRUE(responder.has_value()) << responder.error().describe();
    ASSERT_TRUE((*responder)->register_service(service()).has_value());

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    // sin_port stays 0, so the kernel picks a free port. That port is not 5353, which is what
    // makes the query a legacy one.
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    in_addr interface {};
    interface.s_addr = htonl(INADDR_LOOPBACK);
    // Chooses the interface the multicast leaves by. The routing table would otherwise decide, and
    // the group address need not have a route in this namespace.
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface), 0);
    const auto query = encode(Message{.id = 0x5151, .questions = {{.name = parse_name(kType).value()}}});
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    group.sin_addr.s_addr = htonl(0xE00000FB);
    ASSERT_EQ(::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
              static_cast<ssize_t>(query.size()));

    pollfd waiting{.fd = fd, .events = POLLIN};
    // A missing answer fails the test after two seconds; going straight to recvfrom would block
    // for ever.
    ASSERT_EQ(::poll(&waiting, 1, 2000), 1);
    std::vector<std::uint8_t> buffer(9000);
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const auto size = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    ::close(fd);
    ASSERT_GT(size, 0);
    // The reply is addressed to the query's own port but must still be sent from the mDNS port.
    EXPECT_EQ(ntohs(from.sin_port), 5353);
    // Only the bytes received are decoded, not the whole buffer, whose zero-filled rest is no part
    // of the datagram.
    auto answer = decode(std::span(buffer.data(), static_cast<std::size_t>(size)));
    ASSERT_TRUE(answer.has_value()) << answer.error().describe();
    EXPECT_TRUE(answer->is_response());
    EXPECT_EQ(answer->id, 0x5151);
    ASSERT_EQ(answer->questions.size(), 1u);
    EXPECT_EQ(answer->questions[0].name, parse_name(kType).value());
    ASSERT_EQ(answer->answers.size(), 1u);
    EXPECT_EQ(std::get<PtrData>(answer->answers[0].data).target,
              parse_name("Room 4 (1a2b3c)._ploven-lab._tcp.local.").value());
    EXPECT_FALSE(answer->additionals.empty());
    for (const auto* section : {&answer->answers, &answer->additionals}) {
      for (const auto& record : *section) {
        EXPECT_LE(record.ttl, 10u);
        EXPECT_FALSE(record.cache_flush);
      }
    }
  });
}

}  // namespace
}  // namespace lab::mdns
