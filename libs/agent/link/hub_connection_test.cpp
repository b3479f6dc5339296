#include "agent/link/hub_connection.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "agent/core/pc_key.hpp"
#include "security/lab_ca.hpp"
#include "security/pem.hpp"
#include "security/tls.hpp"

namespace lab::agent::link {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A lab CA with a hub server configuration, and the client configuration
// that trusts it.
struct Lab {
  security::LabCa ca;
  security::TlsContext server;
  security::TlsContext client;

  static Lab make() {
    auto ca = security::create_lab_ca("Link Lab");
    EXPECT_TRUE(ca);
    auto hub = security::make_hub_server_cert(*ca);
    auto cert = security::cert_der_from_pem(hub->cert_pem);
    auto key = security::key_der_from_pem(hub->key_pem);
    auto server = security::hub_server_tls_config(*cert, key->der, ca->cert_der);
    auto client = security::client_tls_config(ca->cert_pem);
    EXPECT_TRUE(server && client);
    return Lab{std::move(*ca), std::move(*server), std::move(*client)};
  }
};

// What the fake hub does with one accepted TCP connection.
using Serve = std::function<asio::awaitable<void>(tcp::socket, const Lab&)>;

// Runs a fake hub on a loopback port and a client coroutine against it on
// one io_context, within a deadline.
class LinkTest : public ::testing::Test {
 protected:
  void run(Serve serve, std::function<asio::awaitable<void>(std::uint16_t)> client) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    const auto port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_one(std::move(serve)), asio::detached);
    bool done = false;
    asio::co_spawn(io_, run_client(std::move(client), port, &done), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io_.run_for(10s);
    EXPECT_TRUE(done) << "the client did not finish in time";
  }

  asio::awaitable<void> accept_one(Serve serve) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await serve(std::move(socket), lab_);
  }
  static asio::awaitable<void> run_client(std::function<asio::awaitable<void>(std::uint16_t)> client,
                                          std::uint16_t port, bool* done) {
    co_await client(port);
    *done = true;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  Lab lab_ = Lab::make();
};

std::string accept_key(const std::string& key) {
  const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[64];
  const int length = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
}

// One unmasked server frame.
std::string frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  out.push_back(static_cast<char>(payload.size()));  // the tests send short payloads
  out.append(payload);
  return out;
}

using TlsSocket = ssl::stream<tcp::socket>;

// The server's TLS handshake and the HTTP request; the request text, or
// none when either failed.
asio::awaitable<std::optional<std::string>> read_request(TlsSocket& stream, asio::streambuf& buffer) {
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return std::nullopt;
  auto [rec, size] = co_await asio::async_read_until(stream, buffer, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
  if (rec) co_return std::nullopt;
  std::string request(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + size);
  buffer.consume(size);
  co_return request;
}

// Accepts the upgrade, then writes `frames` one after the other.
asio::awaitable<void> upgrade_and_send(TlsSocket& stream, asio::streambuf& buffer, std::string frames) {
  auto request = co_await read_request(stream, buffer);
  if (!request) co_return;
  const auto at = request->find("Sec-WebSocket-Key: ");
  const std::string key = request->substr(at + 19, request->find("\r\n", at) - at - 19);
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept_key(key) + "\r\n\r\n" + frames;
  co_await asio::async_write(stream, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
}

// The payload of the next client frame (masked, short), with its opcode.
asio::awaitable<std::pair<std::uint8_t, std::string>> read_client_frame(TlsSocket& stream, asio::streambuf& buffer) {
  auto [ec, size] =
      co_await asio::async_read(stream, buffer, asio::transfer_at_least(2 - std::min<std::size_t>(2, buffer.size())),
                                asio::as_tuple(asio::use_awaitable));
  (void)size;
  if (ec && buffer.size() < 2) co_return std::pair{std::uint8_t{0xFF}, std::string()};
  auto bytes = [&] { return std::string(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())); };
  const std::size_t length = static_cast<unsigned char>(bytes()[1]) & 0x7F;
  if (buffer.size() < 6 + length) {
    co_await asio::async_read(stream, buffer, asio::transfer_exactly(6 + length - buffer.size()),
                              asio::as_tuple(asio::use_awaitable));
  }
  const std::string all = bytes();
  std::string payload = all.substr(6, length);
  for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(payload[k] ^ all[2 + k % 4]);
  buffer.consume(6 + length);
  co_return std::pair{static_cast<std::uint8_t>(all[0] & 0x0F), payload};
}

std::string describe(const std::expected<HubConnection, ConnectError>& connection) {
  return connection ? "connected" : connection.error().error.describe();
}

TEST_F(LinkTest, ReadsEveryKindOfFrameAndWritesMessages) {
  std::vector<std::pair<std::uint8_t, std::string>> received;
  run(
      [&](tcp::socket socket, const Lab& lab) -> asio::awaitable<void> {
        ssl::context context(lab.server.new_reference());
        TlsSocket stream(std::move(socket), context);
        asio::streambuf buffer;
        co_await upgrade_and_send(
            stream, buffer,
            frame(0x1, "hi") + frame(0x2, std::string("\x00\x01", 2)) + frame(0x9, "p") + frame(0xA, "q"));
        // The text and the binary message of the client, then the answer to
        // the ping.
        for (int k = 0; k < 3; ++k) received.push_back(co_await read_client_frame(stream, buffer));
        const std::string close = frame(0x8, std::string("\x03\xe8", 2) + "bye");
        co_await asio::async_write(stream, asio::buffer(close), asio::as_tuple(asio::use_awaitable));
        received.push_back(co_await read_client_frame(stream, buffer));
        stream.next_layer().close();
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto connection =
            co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/agent", lab_.client);
        EXPECT_EQ(describe(connection), "connected");
        if (!connection) co_return;
        std::vector<std::string> seen;
        EXPECT_TRUE(co_await connection->send_agent_message(protocol::agent_message::HandLowered{}));
        EXPECT_TRUE(co_await connection->send_binary("\x07"));
        for (;;) {
          auto got = co_await connection->read();
          if (!got) {
            seen.push_back(std::string("error ") + std::string(errc_name(got.error().code())));
            break;
          }
          static constexpr const char* kKinds[] = {"text", "binary", "ping", "pong", "close"};
          std::string line = std::string(kKinds[static_cast<int>(got->kind)]) + " " + got->data;
          if (got->close_code) line += " " + std::to_string(*got->close_code);
          seen.push_back(line);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"text hi", std::string("binary \x00\x01", 9), "ping p", "pong q",
                                                  "close bye 1000", "error closed"}));
      });
  ASSERT_EQ(received.size(), 4U);
  EXPECT_EQ(received[0], (std::pair<std::uint8_t, std::string>{0x1, R"({"type":"hand_lowered"})"}));
  EXPECT_EQ(received[1], (std::pair<std::uint8_t, std::string>{0x2, "\x07"}));
  EXPECT_EQ(received[2], (std::pair<std::uint8_t, std::string>{0xA, "p"}));  // the answer to the ping
  EXPECT_EQ(received[3].first, 0x8);                                         // the client's close reply
}

TEST_F(LinkTest, TellsADroppedConnectionFromACloseFrame) {
  run(
      [&](tcp::socket socket, const Lab& lab) -> asio::awaitable<void> {
        ssl::context context(lab.server.new_reference());
        TlsSocket stream(std::move(socket), context);
        asio::streambuf buffer;
        co_await upgrade_and_send(stream, buffer, frame(0x1, "last"));
        stream.next_layer().close();
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto connection =
            co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/agent", lab_.client);
        if (!connection) co_return;
        auto first = co_await connection->read();
        EXPECT_TRUE(first && first->kind == HubFrame::Kind::text);
        auto second = co_await connection->read();
        EXPECT_FALSE(second);
        if (!second) {
          EXPECT_EQ(second.error().code(), Errc::closed);
        }
      });
}

TEST_F(LinkTest, DroppingItClosesTheSocketWithoutACloseFrame) {
  std::uint8_t after_drop = 0;
  run(
      [&](tcp::socket socket, const Lab& lab) -> asio::awaitable<void> {
        ssl::context context(lab.server.new_reference());
        TlsSocket stream(std::move(socket), context);
        asio::streambuf buffer;
        co_await upgrade_and_send(stream, buffer, frame(0x1, "hi"));
        after_drop = (co_await read_client_frame(stream, buffer)).first;
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        {
          auto connection =
              co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/agent", lab_.client);
          if (!connection) co_return;
          auto first = co_await connection->read();
          EXPECT_TRUE(first && first->kind == HubFrame::Kind::text);
        }  // dropped here
        asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      });
  EXPECT_EQ(after_drop, 0xFF);  // the stream ended; no close frame (0x8) came
}

TEST_F(LinkTest, ASendTheHubDoesNotTakeFailsAtTheSendLimit) {
  run(
      [&](tcp::socket socket, const Lab& lab) -> asio::awaitable<void> {
        ssl::context context(lab.server.new_reference());
        TlsSocket stream(std::move(socket), context);
        asio::streambuf buffer;
        co_await upgrade_and_send(stream, buffer, "");
        // Reads nothing more while the agent sends.
        asio::steady_timer timer(co_await asio::this_coro::executor, 4s);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto connection =
            co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/agent", lab_.client);
        if (!connection) co_return;
        connection->set_send_limit(300ms);
        const auto start = std::chrono::steady_clock::now();
        Result<> sent;
        for (int k = 0; k < 64 && sent; ++k) sent = co_await connection->send_binary(std::string(1 << 20, 'x'));
        EXPECT_FALSE(sent);
        if (sent) co_return;
        EXPECT_EQ(sent.error().code(), Errc::timeout);
        EXPECT_EQ(sent.error().describe(), "the hub stopped answering");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
      });
}

TEST_F(LinkTest, KeepsTheStatusOfARefusedUpgrade) {
  run(
      [&](tcp::socket socket, const Lab& lab) -> asio::awaitable<void> {
        ssl::context context(lab.server.new_reference());
        TlsSocket stream(std::move(socket), context);
        asio::streambuf buffer;
        auto request = co_await read_request(stream, buffer);
        EXPECT_TRUE(request && request->find("GET /share/abc HTTP/1.1\r\n") == 0) << request.value_or("");
        EXPECT_NE(request.value_or("").find("Origin: lab://localhost\r\n"), std::string::npos);
        const std::string answer = "HTTP/1.1 429 Too Many Requests\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
        stream.next_layer().close();
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        ConnectOptions options;
        options.headers.emplace_back("Origin", "lab://localhost");
        auto connection = co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/share/abc",
                                               lab_.client, options);
        EXPECT_FALSE(connection);
        if (connection) co_return;
        EXPECT_EQ(connection.error().status, 429);
        EXPECT_EQ(connection.error().header("connection"), "close");
        EXPECT_EQ(connection.error().body, "");
        EXPECT_EQ(connection.error().error.code(), Errc::refused);
        EXPECT_EQ(connection.error().error.describe(), "the hub refused the connection: 429 Too Many Requests");
      });
}

TEST_F(LinkTest, EachStepHasItsOwnTimeLimit) {
  // A hub that takes the TCP connection and then says nothing.
  run(
      [&](tcp::socket socket, const Lab&) -> asio::awaitable<void> {
        asio::steady_timer wait(socket.get_executor(), 2s);
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto connection = co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/agent",
                                               lab_.client, {.step_timeout = 200ms});
        EXPECT_EQ(describe(connection), "timed out in TLS handshake");
        io_.stop();
      });
}

TEST_F(LinkTest, TimesOutWhenTheUpgradeIsNotAnswered) {
  run(
      [&](tcp::socket socket, const Lab& lab) -> asio::awaitable<void> {
        ssl::context context(lab.server.new_reference());
        TlsSocket stream(std::move(socket), context);
        asio::streambuf buffer;
        co_await read_request(stream, buffer);
        asio::steady_timer wait(stream.get_executor(), 2s);
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto connection = co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/agent",
                                               lab_.client, {.step_timeout = 200ms});
        EXPECT_EQ(describe(connection), "timed out opening the connection");
        io_.stop();
      });
}

TEST_F(LinkTest, RefusesAHubOfAnotherLab) {
  const Lab other = Lab::make();
  run(
      [&](tcp::socket socket, const Lab& lab) -> asio::awaitable<void> {
        ssl::context context(lab.server.new_reference());
        TlsSocket stream(std::move(socket), context);
        asio::streambuf buffer;
        co_await read_request(stream, buffer);
      },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        auto connection =
            co_await connect_hub(io_.get_executor(), "127.0.0.1:" + std::to_string(port), "/agent", other.client);
        EXPECT_FALSE(connection);
        if (connection) co_return;
        EXPECT_EQ(connection.error().error.code(), Errc::tls);
        EXPECT_TRUE(
            connection.error().error.describe().starts_with("TLS handshake failed (is this the right lab hub?): "))
            << connection.error().error.describe();
      });
}

TEST_F(LinkTest, NamesAnAddressItCannotReach) {
  run([](tcp::socket, const Lab&) -> asio::awaitable<void> { co_return; },
      [&](std::uint16_t port) -> asio::awaitable<void> {
        acceptor_.close();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        auto connection = co_await connect_hub(io_.get_executor(), address, "/agent", lab_.client);
        EXPECT_FALSE(connection);
        if (connection) co_return;
        EXPECT_EQ(connection.error().error.code(), Errc::io);
        EXPECT_EQ(connection.error().error.describe(),
                  "could not reach the hub at " + address + ": Connection refused");
        auto unreadable = co_await connect_hub(io_.get_executor(), "no port here", "/agent", lab_.client);
        EXPECT_EQ(describe(unreadable), "could not reach the hub at no port here: not a host and port");
      });
}

TEST(PcKey, MakesARequestForTheDeviceId) {
  auto made = core::new_pc_key_and_request("PC-01");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_TRUE(made->key_pem.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
  EXPECT_TRUE(made->csr_pem.starts_with("-----BEGIN CERTIFICATE REQUEST-----\r\n"));
}

}  // namespace
}  // namespace lab::agent::link
