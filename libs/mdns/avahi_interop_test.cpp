// avahi-core as the outside check of our mDNS: its browser resolves what our
// responder publishes and sees its goodbye, and our browser resolves what
// its publisher publishes. Each side lives in a network namespace of the
// test's own, the two joined by a veth pair; nothing reaches another network.
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// One avahi-core server with its own poll loop, on the thread that made it.
class AvahiPeer {
 public:
  // Does not throw when the server cannot be made: server() is then null and error() tells why, so
  // callers check server() first.
  explicit AvahiPeer(bool publish_addresses) {
    avahi_set_log_function([](AvahiLogLevel, const char*) {});
    poll_ = avahi_simple_poll_new();
    AvahiServerConfig config;
    avahi_server_config_init(&config);
    // A copy from avahi's own allocator, because avahi_server_config_free releases the field with
    // avahi's free.
    config.host_name = avahi_strdup("avahi-peer");
    config.publish_hinfo = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    // Only a peer that publishes a service needs its host's address records; one that merely
    // browses stays silent about itself.
    config.publish_addresses = publish_addresses ? 1 : 0;
    config.enable_wide_area = 0;
    config.use_ipv6 = 0;
    int error = 0;
    server_ = avahi_server_new(avahi_simple_poll_get(poll_), &config, nullptr, nullptr, &error);
    // The server keeps a copy of the configuration, so this one can go whether or not the server
    // was made.
    avahi_server_config_free(&config);
    error_ = error;
  }
  // Frees in reverse order of use: the group belongs to the server, and the server has its timers
  // and sockets registered with the poll.
  ~AvahiPeer() {
    if (group_ != nullptr) avahi_s_entry_group_free(group_);
    if (server_ != nullptr) avahi_server_free(server_);
    if (poll_ != nullptr) avahi_simple_poll_free(poll_);
  }

  AvahiServer* server() const { return server_; }
  std::string error() const { return avahi_strerror(error_); }

  // Runs the loop until `done` or `limit`; true when done.
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit) {
    // `done` is looked at before the deadline, so a condition already met succeeds even with no
    // time left. Each round waits 20 ms at most, which is also how soon a flag set by another
    // thread is noticed. A nonzero result of the poll, a failure or a request to quit, ends the
    // wait as not done.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (avahi_simple_poll_iterate(poll_, 20) != 0) return false;
    }
    return true;
  }

  // Public because the publishing test makes the group with its own callback; the destructor frees
  // it.
  AvahiSEntryGroup* group_ = nullptr;

 private:
  AvahiSimplePoll* poll_ = nullptr;
  AvahiServer* server_ = nullptr;
  int error_ = 0;
};

// What avahi's browser and resolver reported.
struct Seen {
  // Set by the test before the loop runs, since on_browsed needs it to start a resolver; the other
  // fields are filled by the callbacks.
  AvahiServer* server = nullptr;
  bool found = false;
  bool removed = false;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::string address;
  std::vector<std::string> txt;
};

// Takes over one resolver's outcome. The strings belong to avahi and last only for the call, so
// they are copied into Seen. The resolver is freed on failure as well as on success, because
// nobody else holds on to it.
void on_resolved(AvahiSServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                 const char* name, const char*, const char*, const char* host, const AvahiAddress* address,
                 uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
  auto* seen = static_cast<Seen*>(data);
  if (event == AVAHI_RESOLVER_FOUND) {
    seen->found = true;
    seen->name = name;
    seen->host = host;
    seen->port = port;
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, address);
    seen->address = text;
    // The service may be resolved more than once, and without this its strings would pile up.
    seen->txt.clear();
    // Each string is copied by its size, since TXT data may hold zero bytes.
    for (AvahiStringList* entry = txt; entry != nullptr; entry = avahi_string_list_get_next(entry))
      seen->txt.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(entry)),
                             avahi_string_list_get_size(entry));
  }
  avahi_s_service_resolver_free(resolver);
}

// A browser reports no more than an instance's name, type and domain, so each new one gets a
// resolver for its host, port, address and TXT. It stays on the interface and protocol the
// instance was seen on, and asks for an IPv4 address.
void on_browsed(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
  auto* seen = static_cast<Seen*>(data);
  if (event == AVAHI_BROWSER_NEW) {
    avahi_s_service_resolver_new(seen->server, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                 AvahiLookupFlags{}, on_resolved, seen);
  } else if (event == AVAHI_BROWSER_REMOVE) {
    seen->removed = true;
  }
}

struct Pair {
  std::unique_ptr<NetNamespace> ours;
  std::unique_ptr<NetNamespace> avahi;
};

// Gives none when a namespace cannot be made or the link fails; only the link's error is reported
// here, and the callers' ASSERT stops the test in both cases.
std::optional<Pair> make_pair() {
  auto ours = NetNamespace::create();
  auto avahi = NetNamespace::create();
  if (!ours || !avahi) return std::nullopt;
  // Both ends are in one /24, so they reach each other directly and no route is needed.
  auto linked = testing::link_pair(**ours, "10.88.0.1/24", **avahi, "10.88.0.2/24");
  if (!linked) {
    ADD_FAILURE() << linked.error().describe();
    return std::nullopt;
  }
  return Pair{std::move(*ours), std::move(*avahi)};
}

TEST(MdnsWithAvahi, AvahisBrowserResolvesOurResponderAndSeesItsGoodbye) {
  LAB_REQUIRE_NAMESPACES(true);
  auto pair = make_pair();
  ASSERT_TRUE(pair.has_value());
  // Declared outside the lambda because it has to go on answering while avahi browses from the
  // other namespace; a socket stays in the namespace it was opened in.
  std::unique_ptr<Responder> responder;
  std::string full;
  pair->ours->run([&] {
    ASSERT_TRUE(in_private_namespace());
    auto started = Responder::start();
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    responder = std::move(*started);
    EXPECT_EQ(responder->addresses(), (std::vector<ip::address>{ip::make_address("10.88.0.1")}));
    // The instance name holds a dot and spaces, so it must travel as a single label and not be
    // split at the dot.
    auto registered = responder->register_service({.type = "_ploven-lab._tcp.local.",
                                                   .instance = "Room 4. Upstairs (1a2b3c)",
                                                   .host = "ploven-lab-1a2b3c.local.",
                                                   .port = 7401,
                                                   .txt = {"v=1", "lab=Room 4. Upstairs", "ca=1a2b3c4d5e6f7081"}});
    ASSERT_TRUE(registered.has_value()) << registered.error().describe();
    full = *registered;
  });
  // An ASSERT inside the lambda leaves only the lambda, so the test has to check again here before
  // going on.
  ASSERT_TRUE(responder);

  Seen seen;
  pair->avahi->run([&] {
    ASSERT_TRUE(in_private_namespace());
    AvahiPeer avahi(false);
    ASSERT_NE(avahi.server(), nullptr) << avahi.error();
    seen.server = avahi.server();
    auto* browser = avahi_s_service_browser_new(avahi.server(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, "_ploven-lab._tcp",
                                                nullptr, AvahiLookupFlags{}, on_browsed, &seen);
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(avahi.run_until([&] { return seen.found; }, 8s));
    EXPECT_EQ(seen.name, "Room 4. Upstairs (1a2b3c)");
    // avahi writes host names without the final dot that our own names carry.
    EXPECT_EQ(seen.host, "ploven-lab-1a2b3c.local");
    EXPECT_EQ(seen.port, 7401);
    EXPECT_EQ(seen.address, "10.88.0.1");
    // avahi keeps a TXT record's strings last first.
    EXPECT_EQ(seen.txt, (std::vector<std::string>{"ca=1a2b3c4d5e6f7081", "lab=Room 4. Upstairs", "v=1"}));

    ASSERT_TRUE(responder->unregister(full).has_value());
    // A goodbye is a record with a lifetime of zero, which receivers drop after one second, so 3 s
    // is enough.
    EXPECT_TRUE(avahi.run_until([&] { return seen.removed; }, 3s));
    avahi_s_service_browser_free(browser);
  });
  responder->shutdown();
  EXPECT_TRUE(responder->wait_stopped(1s));
}

// Passes over other events until a service is resolved; none when the time is up or the browse has
// stopped.
asio::awaitable<std::optional<ResolvedService>> first_resolved(Browser* browser, std::chrono::milliseconds limit) {
  // One timer serves the whole loop, so `limit` covers all events together and does not start
  // afresh with each.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  while (true) {
    // The side that finishes first cancels the other; index 1 means that the timer won.
    auto next = co_await (browser->next_event() || timer.async_wait(asio::use_awaitable));
    if (next.index() == 1) co_return std::nullopt;
    auto event = std::get<0>(std::move(next));
    if (!event) co_return std::nullopt;
    if (auto* resolved = std::get_if<ResolvedService>(&*event)) co_return *resolved;
  }
}

TEST(MdnsWithAvahi, OurBrowserResolvesAvahisPublisher) {
  LAB_REQUIRE_NAMESPACES(true);
  auto pair = make_pair();
  ASSERT_TRUE(pair.has_value());

  // avahi publishes only once its probing is over; then its loop goes on
  // answering on a thread of the same namespace until the test is done.
  std::atomic<bool> established{false};
  std::atomic<bool> done{false};
  std::thread avahi_thread;
  pair->avahi->run([&] {
    ASSERT_TRUE(in_private_namespace());
    // Started inside run() because a new thread inherits the network namespace of the thread that
    // creates it.
    avahi_thread = std::thread([&] {
      AvahiPeer avahi(true);
      // Every early return here leaves `established` false, which the test's own thread reports
      // after its wait.
      if (avahi.server() == nullptr) return;
      avahi.group_ = avahi_s_entry_group_new(
          avahi.server(),
          [](AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState state, void* flag) {
            if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) static_cast<std::atomic<bool>*>(flag)->store(true);
          },
          &established);
      if (avahi.group_ == nullptr) return;
      // The host's records come only once the server itself is running.
      avahi.run_until([&] { return avahi_server_get_state(avahi.server()) == AVAHI_SERVER_RUNNING; }, 8s);
      // With no domain and host given, avahi uses its defaults, so the service points at
      // avahi-peer.local.
      if (avahi_server_add_service(avahi.server(), avahi.group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                   AvahiPublishFlags{}, "Avahi Lab (abcdef)", "_ploven-lab._tcp", nullptr, nullptr,
                                   7401, "v=1", "lab=Avahi Lab", "ca=abcdef0123456789", nullptr) != 0)
        return;
      // The commit only begins the probing; the established state reaches the callback while the
      // loop below runs.
      if (avahi_s_entry_group_commit(avahi.group_) != 0) return;
      // The 15 s outlast the 10 s wait for `established` plus the 3 s look-up, so avahi is still
      // answering when our browser asks.
      avahi.run_until([&] { return done.load(); }, 15s);
    });
  });
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!established && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  // Not an ASSERT: returning here would destroy a thread that was never joined, which ends the
  // process.
  EXPECT_TRUE(established.load());

  std::optional<ResolvedService> found;
  pair->ours->run([&] {
    ASSERT_TRUE(in_private_namespace());
    asio::io_context io;
    auto browser = Browser::start(io.get_executor(), "_ploven-lab._tcp.local.");
    ASSERT_TRUE(browser.has_value()) << browser.error().describe();
    asio::co_spawn(io, first_resolved(browser->get(), 3s),
                   [&](std::exception_ptr, std::optional<ResolvedService> got) { found = std::move(got); });
    // Returns once first_resolved is done, so the browser and `found`, which it uses by pointer
    // and reference, outlive it.
    io.run();
  });
  // Set before the join, which would otherwise wait until the thread's own 15 s are over.
  done = true;
  avahi_thread.join();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->full_name, "Avahi Lab (abcdef)._ploven-lab._tcp.local.");
  EXPECT_EQ(found->host, "avahi-peer.local.");
  EXPECT_EQ(found->port, 7401);
  // Here the strings are in the order they were added, unlike in the list avahi hands out.
  EXPECT_EQ(found->txt, (std::vector<std::string>{"v=1", "lab=Avahi Lab", "ca=abcdef0123456789"}));
  EXPECT_EQ(found->addresses, (std::vector<ip::address>{ip::make_address("10.88.0.2")}));
}

}  // namespace
}  // namespace lab::mdns
