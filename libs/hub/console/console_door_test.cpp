#include "hub/console/console_door.hpp"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/async/blocking.hpp"
#include "base/async/session_registry.hpp"
#include "base/testing/eventually.hpp"
#include "hub/console/console_endpoint.hpp"
#include "hub/embed/doors.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/raw_connection.hpp"
#include "hub/testing/serving.hpp"
#include "hub/testing/started_state.hpp"

namespace lab::hub::console {
namespace {

using namespace std::chrono_literals;
using core::HubConfig;
using testing::WsClient;

// A hub in memory whose console door is served on a runtime thread.
class ConsoleDoorTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = testing::start_state(HubConfig{}); }
  void TearDown() override {
    serving_.stop();
    pool_->shut_down();
  }

  // Serves the console door on `address` ("127.0.0.1:0", "[::]:0"); returns the port.
  std::uint16_t serve_console_on(const std::string& address) {
    return serving_.serve_plain(address, console_listener_policy(state_->config), door_for(state_));
  }

  std::shared_ptr<ConsoleDoor> door_for(testing::StartedState state) {
    return embed::make_console_door(std::move(state), pool_, sessions_);
  }

  testing::StartedState state_;
  testing::Serving serving_;
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(1);
  std::shared_ptr<SessionRegistry> sessions_ = std::make_shared<SessionRegistry>(serving_.io().get_executor());
};

TEST_F(ConsoleDoorTest, ConsoleRouterAnswersAndClosesEveryPlainExchange) {
  const auto port = serve_console_on("127.0.0.1:0");
  struct Case {
    const char* target;
    const char* method;
    int status;
    const char* allow = "";
  };
  constexpr Case kCases[] = {
      {"/health", "GET", 200},    {"/console", "POST", 405, "GET"},
      {"/elsewhere", "GET", 404}, {"/health", "POST", 405, "GET, HEAD"},
      {"/console", "GET", 400},  // not an upgrade request: the standard rejection
  };
  // HTTP/1.0 closes by default, yet its answers name "connection: close" too.
  for (int version : {11, 10}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.target + " HTTP/" + (version == 11 ? "1.1" : "1.0"));
      auto answer = testing::http_request("127.0.0.1", port, c.target, c.method, version);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, c.status);
      EXPECT_EQ(answer->connection, "close");
      EXPECT_EQ(answer->allow, c.allow);
      if (c.status == 200) {
        EXPECT_EQ(answer->body, "ok");
      }
    }
  }
}

TEST_F(ConsoleDoorTest, ConsoleOriginCheck) {
  const auto port = serve_console_on("127.0.0.1:0");
  struct Case {
    const char* name;
    std::optional<std::string> origin;
    int status;
  };
  const Case kCases[] = {
      {"development server", "http://localhost:5173", 101},
      {"shell scheme", "lab://localhost", 101},
      {"upper case", "HTTP://LOCALHOST:5173", 403},
      {"another site", "https://elsewhere.example", 403},
      {"no origin", std::nullopt, 101},
      {"a byte above 0x7e", std::string("http://caf\xc3\xa9.example"), 403},
      {"byte 0x80 after an allowed origin", std::string("lab://localhost\x80"), 403},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto client = WsClient::connect("127.0.0.1", port, c.origin);
    EXPECT_EQ(client->status(), c.status);
    if (c.status == 101) {
      auto welcome = client->read_text();
      ASSERT_TRUE(welcome.has_value());
      EXPECT_TRUE(welcome->starts_with(R"({"type":"welcome","protocol":1,"lab_name":"Computer Lab 1")")) << *welcome;
    } else {
      EXPECT_EQ(client->connection(), "close");
    }
  }
}

TEST_F(ConsoleDoorTest, EveryOriginHeaderMustBeAllowed) {
  const auto port = serve_console_on("127.0.0.1:0");
  struct Case {
    const char* name;
    std::vector<std::string> origins;
    int status;
  };
  const Case kCases[] = {
      {"two allowed", {"lab://localhost", "http://localhost:5173"}, 101},
      {"one allowed, one not", {"lab://localhost", "https://elsewhere.example"}, 403},
      {"the allowed one second", {"https://elsewhere.example", "lab://localhost"}, 403},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WsClient::connect("127.0.0.1", port, c.origins)->status(), c.status);
  }
}

TEST(OriginLogLine, ShowsEveryByteOutsideVisibleAsciiEscaped) {
  EXPECT_EQ(net::printable("lab://localhost"), "lab://localhost");
  EXPECT_EQ(net::printable(std::string("caf\xc3\xa9\t\\\n\x7f")), "caf\\xc3\\xa9\\x09\\x5c\\x0a\\x7f");
}

TEST_F(ConsoleDoorTest, ARefusedOriginTakesNoSlot) {
  // Counted peers (a dual-stack listener, see below). With the address's
  // eight slots taken, a request whose Origin holds byte 0x80 is refused for
  // its origin, not for the cap; the cap stays at eight.
  const auto dual = serve_console_on("[::]:0");
  std::vector<std::unique_ptr<WsClient>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(WsClient::connect("127.0.0.1", dual, "lab://localhost"));
    ASSERT_EQ(open.back()->status(), 101) << i;
  }
  EXPECT_EQ(WsClient::connect("127.0.0.1", dual, std::string("lab://localhost\x80"))->status(), 403);
  EXPECT_EQ(WsClient::connect("127.0.0.1", dual, "lab://localhost")->status(), 429);
}

TEST_F(ConsoleDoorTest, ConsoleCapPerAddressAndLoopbackExemption) {
  // On a dual-stack listener a client on 127.0.0.1 arrives as
  // ::ffff:127.0.0.1, which is not loopback and so is counted.
  const auto dual = serve_console_on("[::]:0");
  std::vector<std::unique_ptr<WsClient>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(WsClient::connect("127.0.0.1", dual, std::nullopt));
    ASSERT_EQ(open.back()->status(), 101) << i;
  }
  auto ninth = WsClient::connect("127.0.0.1", dual, std::nullopt);
  EXPECT_EQ(ninth->status(), 429);
  EXPECT_EQ(ninth->connection(), "close");
  // A refused origin is answered before the cap is consulted.
  EXPECT_EQ(WsClient::connect("127.0.0.1", dual, "https://elsewhere.example")->status(), 403);

  open.pop_back();  // one console leaves; its slot comes back once its session ends
  int status = 0;
  EXPECT_TRUE(lab::testing::eventually([&] {
    status = WsClient::connect("127.0.0.1", dual, std::nullopt)->status();
    return status == 101;
  }));
  EXPECT_EQ(status, 101);

  const auto loopback = serve_console_on("127.0.0.1:0");
  std::vector<std::unique_ptr<WsClient>> local;
  for (int i = 0; i < 10; ++i) {
    local.push_back(WsClient::connect("127.0.0.1", loopback, std::nullopt));
    EXPECT_EQ(local.back()->status(), 101) << i;
  }
}

// "/health" asked on a new connection from `source` (a loopback address).
std::optional<testing::HttpAnswer> health_from(const std::string& source, std::uint16_t port) {
  auto connection = testing::RawConnection::connect("127.0.0.1", port, testing::Transport::plain, source);
  if (!connection->connected() || !connection->send("GET /health HTTP/1.1\r\nHost: hub\r\n\r\n")) return std::nullopt;
  return connection->read_answer(5s);
}

TEST_F(ConsoleDoorTest, ConnectionsNotYetAConsoleAreCappedPerAddress) {
  // Counted peers: on a dual-stack listener 127.0.0.1 arrives as
  // ::ffff:127.0.0.1 and 127.0.0.2 as ::ffff:127.0.0.2, two addresses that
  // are not loopback.
  const auto dual = serve_console_on("[::]:0");
  std::vector<std::unique_ptr<testing::RawConnection>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(testing::RawConnection::connect("127.0.0.1", dual));
    ASSERT_TRUE(held.back()->connected()) << i;
  }
  // The ninth is closed at once, unanswered, long before the deadline of
  // connections that never become a WebSocket.
  auto ninth = testing::RawConnection::connect("127.0.0.1", dual);
  ASSERT_TRUE(ninth->connected());
  EXPECT_TRUE(ninth->closed_within(3s));
  EXPECT_EQ(ninth->received(), "");
  // Another address is served meanwhile.
  auto other = health_from("127.0.0.2", dual);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body, "ok");
  // The eight held ones are still open (nothing closed them by the time
  // the other address was answered); when one leaves, its place comes back
  // once the hub has seen it go.
  EXPECT_FALSE(held.front()->closed_within(0ms));
  held.pop_back();
  std::optional<testing::HttpAnswer> again;
  EXPECT_TRUE(lab::testing::eventually([&] {
    again = health_from("127.0.0.1", dual);
    return again.has_value();
  }));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200);

  // A connection that became a console leaves its place: with the address's
  // eight consoles open, "/health" is still answered.
  held.clear();
  std::vector<std::unique_ptr<WsClient>> consoles;
  for (int i = 0; i < 8; ++i) {
    consoles.push_back(WsClient::connect("127.0.0.1", dual, std::nullopt));
    ASSERT_EQ(consoles.back()->status(), 101) << i;
  }
  for (int i = 0; i < 7; ++i) {
    held.push_back(testing::RawConnection::connect("127.0.0.1", dual));
    ASSERT_TRUE(held.back()->connected()) << i;
  }
  auto health = health_from("127.0.0.1", dual);
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 200);
}

// Every session runs as `session || sessions.cancelled()`: one that ends
// first must leave no wait behind for the life of the hub.
TEST_F(ConsoleDoorTest, ConsolesThatLeaveLeaveNoWaitBehind) {
  const auto port = serve_console_on("127.0.0.1:0");
  for (int i = 0; i < 50; ++i) {
    auto console = WsClient::connect("127.0.0.1", port, std::nullopt);
    ASSERT_EQ(console->status(), 101) << i;
    ASSERT_TRUE(console->read_text().has_value()) << i;  // the welcome: its session runs
  }
  // Each session has ended once the hub has seen its console go.
  ASSERT_TRUE(lab::testing::eventually([&] { return sessions_->size() == 0; }));
  EXPECT_EQ(sessions_->cancel_waits(), 0u);
}

// A hello padded with spaces to `size` bytes.
std::string padded_hello(std::size_t size) {
  std::string text = R"({"type":"hello",)";
  text += std::string(size - text.size() - 13, ' ') + R"("protocol":1})";
  return text;
}

TEST_F(ConsoleDoorTest, ConsoleTextOverTheLimitClosesTheConnection) {
  const auto port = serve_console_on("127.0.0.1:0");
  auto within = WsClient::connect("127.0.0.1", port, std::nullopt);
  ASSERT_TRUE(within->read_text().has_value());
  ASSERT_TRUE(within->write_text(padded_hello(kConsoleTextMax)));
  EXPECT_FALSE(within->closed_within(300ms));

  auto over = WsClient::connect("127.0.0.1", port, std::nullopt);
  ASSERT_TRUE(over->read_text().has_value());
  ASSERT_TRUE(over->write_text(padded_hello(kConsoleTextMax + 1)));
  EXPECT_TRUE(over->closed_within(2s));
}

TEST(ConsoleListenerPolicy, ConnectionsHaveTenSecondsToBecomeAWebSocket) {
  EXPECT_EQ(console_listener_policy(HubConfig{}).websocket_deadline, 10s);
}

TEST(ConsoleEndpoint, LoginDeadlineOnlyOffLoopback) {
  struct Case {
    const char* peer;
    std::optional<std::chrono::milliseconds> deadline;
  };
  const Case kCases[] = {
      {"127.0.0.1", std::nullopt},    {"127.200.0.9", std::nullopt}, {"::1", std::nullopt},
      {"::ffff:127.0.0.1", 15'000ms}, {"10.0.0.5", 15'000ms},        {"fe80::1", 15'000ms},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.peer);
    EXPECT_EQ(login_deadline_for(*IpAddress::parse(c.peer)), c.deadline);
  }
}

TEST_F(ConsoleDoorTest, ConsoleRouterOverTlsAsksForNoCertificate) {
  auto state = testing::start_state(HubConfig{.console_tls = true});
  ASSERT_TRUE(state->trust.console_tls.has_value());
  EXPECT_FALSE(state_->trust.console_tls.has_value());  // off unless asked for
  auto policy = console_listener_policy(state->config);
  policy.websocket_deadline = 200ms;
  const auto port = serving_.serve_tls("127.0.0.1:0", state->trust.console_tls->get(), {}, policy, door_for(state));

  auto health = testing::https_request(port, "/health", {.ca_pem = state->trust.ca.cert_pem});
  ASSERT_TRUE(health.handshake_ok) << health.handshake_error;
  EXPECT_EQ(health.tls_version, TLS1_3_VERSION);
  EXPECT_FALSE(health.certificate_requested);
  ASSERT_TRUE(health.http.has_value());
  EXPECT_EQ(health.http->status, 200);
  EXPECT_EQ(health.http->body, "ok");
  EXPECT_EQ(health.http->connection, "close");
  EXPECT_FALSE(testing::https_request(port, std::nullopt, {.tls12_only = true}).handshake_ok);

  // A console over TLS gets its welcome and, being a WebSocket, outlives
  // the listener's deadline for connections that never upgrade.
  auto console = WsClient::connect_tls(port, state->trust.ca.cert_pem, "lab://localhost");
  ASSERT_EQ(console->status(), 101);
  auto welcome = console->read_text();
  ASSERT_TRUE(welcome.has_value());
  EXPECT_TRUE(welcome->starts_with(R"({"type":"welcome","protocol":1,)")) << *welcome;
  EXPECT_FALSE(console->closed_within(600ms));
  EXPECT_EQ(WsClient::connect_tls(port, state->trust.ca.cert_pem, "https://elsewhere.example")->status(), 403);
}

}  // namespace
}  // namespace lab::hub::console
