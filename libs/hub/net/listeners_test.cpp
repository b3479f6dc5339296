/*
 * Runs listeners on loopback ports and checks from the client's side how they treat slow,
 * oversized, malformed and upgrading requests. The fixture's helpers start a plain or a TLS
 * listener, each with its own door, and return the port that the test clients then connect to.
 * Most cases are sent over both transports, since both must answer alike. Two tests need no
 * fixture: one calls without_server_field on literal answers, the other drives accept_next on an
 * io_context of its own.
 */
#include "hub/net/listeners.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "hub/net/door.hpp"
#include "hub/net/no_server_header.hpp"
#include "hub/net/transport.hpp"
#include "hub/net/ws_link.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/raw_connection.hpp"
#include "hub/testing/serving.hpp"
#include "security/lab_ca.hpp"
#include "security/pem.hpp"
#include "security/tls.hpp"

namespace lab::hub::net {
namespace {

using namespace std::chrono_literals;
using testing::WsClient;

// "/console" becomes a WebSocket that is read until the client leaves;
// every other path answers 200 "ok".
boost::asio::awaitable<void> read_until_gone(WsLink link) {
  for (;;) {
    auto frame = co_await link.read();
    // Frames are dropped unread; a false result means the link has ended, and returning then ends
    // the serving.
    if (!frame) break;
  }
}

class EchoNothingDoor final : public Door {
 public:
  boost::asio::awaitable<Route> route(Request request, Peer) override {
    // Accept is returned for any request to this path, even a plain GET. The tests of the standard
    // rejection rely on that: the door accepts and the listener finds no upgrade.
    if (request.path == "/console") co_return Accept{.serve = read_until_gone};
    co_return Answer{.status = 200, .body = "ok"};
  }
};

// A server configuration of a fresh lab of its own.
security::TlsContext server_tls() {
  // The certificate and key are made as PEM and converted, because the TLS configuration takes
  // them as DER, along with the CA's own certificate.
  auto ca = security::open_lab_ca(std::nullopt, "Test Lab");
  auto cert = security::make_hub_server_cert(*ca);
  auto cert_der = security::cert_der_from_pem(cert->cert_pem);
  auto key_der = security::key_der_from_pem(cert->key_pem);
  return *security::hub_server_tls_config(*cert_der, key_der->der, ca->cert_der);
}

class ListenersTest : public ::testing::Test {
 protected:
  std::uint16_t serve_plain(ListenerPolicy policy) {
    // Port 0 lets the system pick a free port, so several listeners can run in one test.
    return serving_.serve_plain("127.0.0.1:0", std::move(policy), std::make_shared<EchoNothingDoor>());
  }
  std::uint16_t serve_tls(ListenerPolicy policy) {
    return serving_.serve_tls("127.0.0.1:0", tls_.get(), {}, std::move(policy), std::make_shared<EchoNothingDoor>());
  }

  // Declared before serving_ and so destroyed after it: serve_tls passes on the bare pointer from
  // tls_.get().
  security::TlsContext tls_ = server_tls();
  testing::Serving serving_;
};

TEST_F(ListenersTest, PlainConnectionThatIsNotAWebSocketInTimeIsClosed) {
  const auto port = serve_plain({.name = "console", .websocket_deadline = 150ms});
  // Nothing sent at all.
  auto silent = testing::wait_until_closed("127.0.0.1", port, 3s);
  ASSERT_TRUE(silent.has_value());
  // The bound sits 10 ms under the 150 ms deadline, to allow for timer and measuring differences.
  EXPECT_GE(*silent, 140ms);
  // A request that trickles in, a byte every 20 ms, never completes.
  auto trickling =
      testing::trickle_until_closed("127.0.0.1", port, "GET /health HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaa", 20ms, 3s);
  ASSERT_TRUE(trickling.has_value());
  // Some 40 bytes at 20 ms each take about 800 ms, well past the deadline, and the text has no
  // closing blank line that would complete the header.
  EXPECT_GE(*trickling, 140ms);
  // A request in time is answered; a WebSocket outlives the deadline.
  auto health = testing::http_request("127.0.0.1", port, "/health");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 200);
  auto websocket = WsClient::connect("127.0.0.1", port, std::nullopt);
  ASSERT_EQ(websocket->status(), 101);
  // 400 ms is more than twice the deadline, so a watch still counting the upgraded connection
  // would have closed it by now.
  EXPECT_FALSE(websocket->closed_within(400ms));
}

TEST_F(ListenersTest, HeaderOverTheLimitIsAnswered431) {
  const auto plain = serve_plain({.name = "console"});
  const auto tls = serve_tls({.name = "agent"});
  struct Case {
    const char* name;
    std::size_t header_bytes;
    int status;
  };
  // The sizes bracket the limit instead of naming it: it must lie between the first two. In the
  // largest case much of the request may still be unread when it is refused, and the client must
  // receive the 431 all the same.
  constexpr Case kCases[] = {
      {"within the limit", 6'000, 200},
      {"over the limit", 9'000, 431},
      {"far over the limit", 60'000, 431},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const testing::Headers headers = {{"X-Big", std::string(c.header_bytes, 'a')}};
    auto answer = testing::http_request("127.0.0.1", plain, "/health", "GET", 11, headers);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->connection, "close");
    auto secure = testing::https_request(tls, "/health", {.headers = headers});
    ASSERT_TRUE(secure.http.has_value()) << secure.handshake_error;
    EXPECT_EQ(secure.http->status, c.status);
    EXPECT_EQ(secure.http->connection, "close");
  }
}

TEST_F(ListenersTest, RequestTheParserRefusesIsAnswered400) {
  const auto plain = serve_plain({.name = "console"});
  const auto tls = serve_tls({.name = "agent"});
  // A request the door would answer 200, with one header of `value`.
  auto health_with = [](std::string_view name, std::string_view value) {
    // Built from string views, which carry their length, so a NUL inside `value` reaches the wire.
    return "GET /health HTTP/1.1\r\nHost: hub\r\n" + std::string(name) + ": " + std::string(value) + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
  };
  // The NUL case gives its length of 3, since a plain literal would end at the NUL. In the others
  // a \x escape takes every hex digit after it, so the character that follows must not be one, as
  // the z in "a\x01z". The last case announces 1,000,000 bytes but sends none: the refusal has to
  // come from the header alone.
  const Case kCases[] = {
      {"byte 0x01 in a header value", health_with("X-Note", "a\x01z")},
      {"escape byte in a header value", health_with("X-Note", "a\x1bz")},
      {"byte 0x7f in a header value", health_with("X-Note", "a\x7fz")},
      {"NUL in a header value", health_with("X-Note", std::string("a\0z", 3))},
      {"bare CR in a header value", health_with("X-Note", "a\rz")},
      {"control byte in an Origin", health_with("Origin", "lab://local\x01host")},
      {"garbage request line", "\x16\x03\x01 what\r\n\r\n"},
      {"request line without a version", "GET /health\r\nHost: hub\r\n\r\n"},
      {"body over the limit", "POST /health HTTP/1.1\r\nHost: hub\r\nContent-Length: 1000000\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (auto [port, transport] : {std::pair{plain, testing::Transport::plain}, {tls, testing::Transport::tls}}) {
      SCOPED_TRACE(transport == testing::Transport::plain ? "plain" : "TLS");
      auto answer = testing::raw_http_exchange(port, c.request, transport);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 400);
      EXPECT_EQ(answer->connection, "close");
    }
  }
  // The same request without the fault is answered as the door says.
  for (auto [port, transport] : {std::pair{plain, testing::Transport::plain}, {tls, testing::Transport::tls}}) {
    // Tab and 0x80 are accepted in a header value, so the 400s above come from the faulty bytes
    // and not from the way health_with builds a request.
    auto answer = testing::raw_http_exchange(port, health_with("X-Note", "a\tz\x80"), transport);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
  }
}

TEST_F(ListenersTest, UpgradeAnswersNameNoServer) {
  const auto plain = serve_plain({.name = "console"});
  auto websocket = WsClient::connect("127.0.0.1", plain, std::nullopt);
  ASSERT_EQ(websocket->status(), 101);
  // The client reports an absent field as an empty string.
  EXPECT_EQ(websocket->server(), "");
  EXPECT_EQ(websocket->connection(), "upgrade");  // the rest of the answer as Beast wrote it
  // Beast's standard rejection of a request that is not an upgrade.
  auto rejected = testing::http_request("127.0.0.1", plain, "/console");
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(rejected->status, 400);
  EXPECT_EQ(rejected->server, "");
  EXPECT_EQ(rejected->connection, "close");
  // The rejection passes through the same first write as a 101, and a body that is still there
  // shows that only the one line was cut.
  EXPECT_FALSE(rejected->body.empty());
  // The same over TLS.
  const auto tls = serve_tls({.name = "agent"});
  auto secure = testing::https_request(tls, "/console", {});
  ASSERT_TRUE(secure.http.has_value()) << secure.handshake_error;
  EXPECT_EQ(secure.http->status, 400);
  EXPECT_EQ(secure.http->server, "");
}

TEST(NoServerHeader, RemovesOnlyTheServerLineOfTheHeader) {
  // "SERVER:" matches because letter case is ignored, while "Server: body" stays because it lies
  // after the blank line that ends the header.
  EXPECT_EQ(detail::without_server_field("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                         "SERVER: Boost.Beast/330\r\nConnection: Upgrade\r\n\r\nServer: body"),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\nServer: body");
  // The compared name includes the colon, so "Serverless:" differs at its seventh character and
  // nothing is removed.
  EXPECT_EQ(detail::without_server_field("HTTP/1.1 400 Bad Request\r\nServerless: yes\r\n\r\n"),
            "HTTP/1.1 400 Bad Request\r\nServerless: yes\r\n\r\n");
}

// Both listeners take their connections from accept_next; a frame the hub
// writes in pieces must not wait for the peer's acknowledgement of the
// piece before it.
TEST(AcceptNext, TheAcceptedSocketSendsWithoutDelay) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  // This blocking connect returns before anything accepts, because the system completes the
  // connection in the listening socket's backlog.
  client.connect(acceptor.local_endpoint());
  const log::Logger log{"lab_hub"};
  // Only schedules the coroutine; it makes progress once io runs below.
  auto accepting = asio::co_spawn(io, detail::accept_next(acceptor, log, "test"), asio::use_future);
  io.run_for(5s);
  // Checked before get(), which would block for ever if the accept had not finished in the 5 s, as
  // nothing runs io any more.
  ASSERT_EQ(accepting.wait_for(0s), std::future_status::ready);
  auto accepted = accepting.get();
  ASSERT_TRUE(accepted.has_value());
  // no_delay turns off Nagle's algorithm, which holds back a small piece while earlier data is
  // unacknowledged.
  tcp::no_delay accepted_option;
  accepted->get_option(accepted_option);
  EXPECT_TRUE(accepted_option.value());
  // The client's socket is left as made: the option is the hub's doing.
  tcp::no_delay client_option;
  client.get_option(client_option);
  EXPECT_FALSE(client_option.value());
}

}  // namespace
}  // namespace lab::hub::net
