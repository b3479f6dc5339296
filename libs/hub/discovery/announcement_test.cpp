#include "hub/discovery/announcement.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "hub/core/lab.hpp"
#include "mdns/browser.hpp"
#include "mdns/testing/netns.hpp"

namespace lab::hub::discovery {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

const std::string kFingerprint = "1a2b3c4d5e6f7081" + std::string(48, 'e');

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(LanAnnouncement, PublishesTheLabNameCutAtACharacterBoundary) {
  struct Case {
    std::string_view name;
    std::string lab_name;
    std::size_t instance_bytes;  // of the lab name in the instance
    std::size_t lab_bytes;       // of TXT lab's value
  };
  const Case cases[] = {
      {"short", "Room 4", 6, 6},
      {"60 ASCII characters", std::string(60, 'a'), 54, 60},
      {"60 characters of 4 bytes", repeat("\xF0\x9F\x8E\x93", 60), 52, 200},
      {"2-byte character across 54 bytes", std::string(53, 'a') + "\xC3\xA9" + "b", 53, 56},
      {"3-byte character across 200 bytes", std::string(199, 'a') + "\xE2\x82\xAC", 54, 199},
      {"250 ASCII characters", std::string(250, 'x'), 54, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto service = announced_service(c.lab_name, kFingerprint, 7401);
    EXPECT_EQ(service.type, "_ploven-lab._tcp.local.");
    EXPECT_EQ(service.instance, c.lab_name.substr(0, c.instance_bytes) + " (1a2b3c)");
    EXPECT_LE(service.instance.size(), 63u);
    EXPECT_EQ(service.host, "ploven-lab-1a2b3c.local.");
    EXPECT_EQ(service.port, 7401);
    EXPECT_EQ(service.txt,
              (std::vector<std::string>{"v=1", "lab=" + c.lab_name.substr(0, c.lab_bytes), "ca=1a2b3c4d5e6f7081"}));
    EXPECT_TRUE(mdns::check_service(service).has_value());
  }
}

struct Logged {
  Logged() {
    log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
      if (target.starts_with("lab_hub")) {
        lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " + std::string(message));
      }
    });
  }
  ~Logged() { log::set_observer({}); }
  std::vector<std::string> lines;
};

TEST(LanAnnouncement, ALoopbackAddressIsNotAnnouncedAndNothingIsLogged) {
  core::Lab lab("Room 4", {});
  Logged logged;
  Announcer announcer;
  for (const char* address : {"127.0.0.1", "127.8.9.10", "::1"}) {
    announcer.announce_hub(lab, kFingerprint, {ip::make_address(address), 7401});
    EXPECT_EQ(announcer.full_name(), std::nullopt);
  }
  announcer.announce_again(lab, kFingerprint);
  EXPECT_EQ(announcer.full_name(), std::nullopt);
  EXPECT_TRUE(logged.lines.empty());
}

TEST(LanAnnouncement, AFailureIsLoggedAndLeavesTheHubUnannounced) {
  core::Lab lab("Room 4", {});
  Logged logged;
  // No interface holds this address, so no socket is ever opened.
  Announcer announcer({.interfaces = std::vector<ip::address_v4>{ip::make_address_v4("198.51.100.77")}});
  announcer.announce_hub(lab, kFingerprint, {ip::address_v4::any(), 7401});
  EXPECT_EQ(announcer.full_name(), std::nullopt);
  EXPECT_EQ(logged.lines, (std::vector<std::string>{
                              "warn lab_hub could not announce the hub on the LAN (start the mDNS responder: no "
                              "network interface to use for mDNS); PCs need --hub <address>"}));
  // Nothing was kept, so a rename does not try again.
  logged.lines.clear();
  announcer.announce_again(lab, kFingerprint);
  EXPECT_TRUE(logged.lines.empty());
}

asio::awaitable<std::optional<mdns::BrowseEvent>> wait_event(mdns::Browser* browser, std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto first = co_await (browser->next_event() || timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

// Waits for the first event of the given kind.
template <class Kind>
std::optional<Kind> next_of(asio::io_context& io, mdns::Browser& browser) {
  for (int i = 0; i < 10; ++i) {
    std::optional<mdns::BrowseEvent> event;
    asio::co_spawn(io, wait_event(&browser, 2s),
                   [&](std::exception_ptr, std::optional<mdns::BrowseEvent> got) { event = std::move(got); });
    io.restart();
    io.run();
    if (!event) return std::nullopt;
    if (auto* wanted = std::get_if<Kind>(&*event)) return *wanted;
  }
  return std::nullopt;
}

// In a namespace of the test's own, on its loopback interface.
TEST(LanAnnouncement, AnnouncesRenamesAndWithdraws) {
  LAB_REQUIRE_NAMESPACES(false);
  auto ns = mdns::testing::NetNamespace::create();
  ASSERT_TRUE(ns.has_value()) << ns.error().describe();
  (*ns)->run([] {
    ASSERT_TRUE(mdns::testing::in_private_namespace());
    const mdns::Options loopback{.interfaces = std::vector<ip::address_v4>{ip::address_v4::loopback()}};
    core::Lab lab("Room 4", {});
    Logged logged;
    Announcer announcer(loopback);
    announcer.announce_hub(lab, kFingerprint, {ip::address_v4::any(), 7401});
    EXPECT_EQ(announcer.full_name(), "Room 4 (1a2b3c)._ploven-lab._tcp.local.");
    EXPECT_EQ(logged.lines, (std::vector<std::string>{"info lab_hub::discovery announcing the hub on the LAN (mDNS) "
                                                      "service=Room 4 (1a2b3c)._ploven-lab._tcp.local. port=7401"}));

    asio::io_context io;
    auto browser = mdns::Browser::start(io.get_executor(), kServiceType, loopback);
    ASSERT_TRUE(browser.has_value()) << browser.error().describe();
    auto found = next_of<mdns::ResolvedService>(io, **browser);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->full_name, "Room 4 (1a2b3c)._ploven-lab._tcp.local.");
    EXPECT_EQ(found->port, 7401);
    EXPECT_EQ(found->txt, (std::vector<std::string>{"v=1", "lab=Room 4", "ca=1a2b3c4d5e6f7081"}));

    // A rename announces again on the same address with the new name; the
    // old name says goodbye.
    lab.set_name("Room 5. Upstairs");
    announcer.announce_again(lab, kFingerprint);
    EXPECT_EQ(announcer.full_name(), "Room 5\\. Upstairs (1a2b3c)._ploven-lab._tcp.local.");
    auto removed = next_of<mdns::ServiceRemoved>(io, **browser);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->full_name, "Room 4 (1a2b3c)._ploven-lab._tcp.local.");
    found = next_of<mdns::ResolvedService>(io, **browser);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->full_name, "Room 5\\. Upstairs (1a2b3c)._ploven-lab._tcp.local.");
    EXPECT_EQ(found->port, 7401);

    announcer.withdraw();
    EXPECT_EQ(announcer.full_name(), std::nullopt);
    removed = next_of<mdns::ServiceRemoved>(io, **browser);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->full_name, "Room 5\\. Upstairs (1a2b3c)._ploven-lab._tcp.local.");
  });
}

}  // namespace
}  // namespace lab::hub::discovery
