#include "hub/net/listeners.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "hub/console/console_endpoint.hpp"
#include "hub/core/startup.hpp"
#include "hub/core/state.hpp"
#include "hub/core/task.hpp"
#include "hub/testing/clients.hpp"

namespace lab::hub::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using console::kConsoleTextMax;
using console::login_deadline_for;
using core::HubConfig;
using core::LogTaskFailure;
using core::start_hub;
using testing::WsClient;

// A hub in memory with its listeners served on a runtime thread.
class ListenersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HubConfig config;
    auto started = start_hub(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    state_ = std::move(*started);
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    stop_.fire();
    work_.reset();
    io_.stop();
    runner_.join();
  }

  static asio::awaitable<std::optional<TcpListener>> bind_on(asio::any_io_executor executor, std::string address) {
    auto bound = co_await TcpListener::bind(executor, address);
    if (!bound) co_return std::nullopt;
    co_return std::move(*bound);
  }

  TcpListener bind(const std::string& address) {
    auto bound = asio::co_spawn(io_, bind_on(io_.get_executor(), address), asio::use_future).get();
    EXPECT_TRUE(bound.has_value());
    return std::move(*bound);
  }

  // Serves the console router on `address` ("127.0.0.1:0", "[::]:0"); returns the port.
  std::uint16_t serve_console_on(const std::string& address) {
    auto listener = bind(address);
    const auto port = listener.local_port().value();
    asio::co_spawn(io_, run_console(std::move(listener), state_, stop_), LogTaskFailure{"test console listener"});
    return port;
  }

  std::uint16_t serve_agent_on(const std::string& address, TlsListenerLimits limits = {}) {
    auto listener = bind_agent_listener(bind(address), state_->agent_tls.get(), limits);
    EXPECT_TRUE(listener.has_value());
    auto port = static_cast<std::uint16_t>(
        std::stoi(listener->local_address().substr(listener->local_address().rfind(':') + 1)));
    asio::co_spawn(io_, run_agent(std::move(*listener), state_, stop_), LogTaskFailure{"test agent listener"});
    return port;
  }

  // Serves the console router over TLS for `state` (a hub with a console
  // TLS configuration); returns the port.
  std::uint16_t serve_console_tls_on(std::shared_ptr<HubState> state, TlsListenerLimits limits = {}) {
    auto listener = bind_agent_listener(bind("127.0.0.1:0"), state->console_tls->get(), limits);
    EXPECT_TRUE(listener.has_value());
    auto port = static_cast<std::uint16_t>(
        std::stoi(listener->local_address().substr(listener->local_address().rfind(':') + 1)));
    asio::co_spawn(io_, run_console_tls(std::move(*listener), std::move(state), stop_),
                   LogTaskFailure{"test console TLS listener"});
    return port;
  }

  static asio::awaitable<void> run_console_tls(TlsListener listener, std::shared_ptr<HubState> state, StopSignal stop) {
    (void)co_await serve_console_tls(std::move(listener), std::move(state), std::move(stop));
  }
  static asio::awaitable<void> run_console(TcpListener listener, std::shared_ptr<HubState> state, StopSignal stop) {
    (void)co_await serve_console(std::move(listener), std::move(state), std::move(stop));
  }
  static asio::awaitable<void> run_agent(TlsListener listener, std::shared_ptr<HubState> state, StopSignal stop) {
    (void)co_await serve_agent(std::move(listener), std::move(state), std::move(stop));
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  StopSignal stop_{io_.get_executor()};
  std::shared_ptr<HubState> state_;
  std::thread runner_;
};

// A TCP connection that sends nothing, held open by the test.
class RawConnection {
 public:
  RawConnection(const char* host, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(ListenersTest, ConsoleRouterAnswersAndClosesEveryPlainExchange) {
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

TEST_F(ListenersTest, ConsoleOriginCheck) {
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
      {"byte above 0x7e goes unchecked", std::string("http://caf\xc3\xa9.example"), 101},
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

TEST_F(ListenersTest, ConsoleCapPerAddressAndLoopbackExemption) {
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
  for (int attempt = 0; attempt < 100 && status != 101; ++attempt) {
    status = WsClient::connect("127.0.0.1", dual, std::nullopt)->status();
    if (status != 101) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 101);

  const auto loopback = serve_console_on("127.0.0.1:0");
  std::vector<std::unique_ptr<WsClient>> local;
  for (int i = 0; i < 10; ++i) {
    local.push_back(WsClient::connect("127.0.0.1", loopback, std::nullopt));
    EXPECT_EQ(local.back()->status(), 101) << i;
  }
}

TEST_F(ListenersTest, ConsoleTextOverTheLimitClosesTheConnection) {
  const auto port = serve_console_on("127.0.0.1:0");
  auto within = WsClient::connect("127.0.0.1", port, std::nullopt);
  ASSERT_TRUE(within->read_text().has_value());
  ASSERT_TRUE(within->write_text(std::string(kConsoleTextMax, 'a')));
  EXPECT_FALSE(within->closed_within(300ms));

  auto over = WsClient::connect("127.0.0.1", port, std::nullopt);
  ASSERT_TRUE(over->read_text().has_value());
  ASSERT_TRUE(over->write_text(std::string(kConsoleTextMax + 1, 'a')));
  EXPECT_TRUE(over->closed_within(2s));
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

TEST_F(ListenersTest, ConsoleRouterOverTlsAsksForNoCertificate) {
  auto started = start_hub(HubConfig{.console_tls = true});
  ASSERT_TRUE(started.has_value()) << started.error().describe();
  auto state = std::move(*started);
  ASSERT_TRUE(state->console_tls.has_value());
  EXPECT_FALSE(state_->console_tls.has_value());  // off unless asked for
  const auto port = serve_console_tls_on(state, {.websocket_deadline = 200ms});

  auto health = testing::https_request(port, "/health", {.ca_pem = state->ca.cert_pem});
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
  auto console = WsClient::connect_tls(port, state->ca.cert_pem, "lab://localhost");
  ASSERT_EQ(console->status(), 101);
  auto welcome = console->read_text();
  ASSERT_TRUE(welcome.has_value());
  EXPECT_TRUE(welcome->starts_with(R"({"type":"welcome","protocol":1,)")) << *welcome;
  EXPECT_FALSE(console->closed_within(600ms));
  EXPECT_EQ(WsClient::connect_tls(port, state->ca.cert_pem, "https://elsewhere.example")->status(), 403);
}

TEST_F(ListenersTest, AgentRouterSpeaksTls13Only) {
  const auto port = serve_agent_on("127.0.0.1:0");
  auto health = testing::https_request(port, "/health", {.ca_pem = state_->ca.cert_pem});
  ASSERT_TRUE(health.handshake_ok) << health.handshake_error;
  EXPECT_EQ(health.tls_version, TLS1_3_VERSION);
  ASSERT_TRUE(health.http.has_value());
  EXPECT_EQ(health.http->status, 200);
  EXPECT_EQ(health.http->body, "ok");
  EXPECT_EQ(health.http->connection, "close");

  // Client certificates are asked for (a PC shows its own), yet a client
  // without one completes the handshake.
  EXPECT_TRUE(health.certificate_requested);

  EXPECT_FALSE(testing::https_request(port, std::nullopt, {.tls12_only = true}).handshake_ok);

  struct Case {
    const char* target;
    int status;
  };
  constexpr Case kCases[] = {{"/agent", 503},   {"/pair", 503},      {"/update/abc", 503},
                             {"/share/7", 503}, {"/share/7/x", 404}, {"/elsewhere", 404}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    auto answer = testing::https_request(port, c.target, {});
    ASSERT_TRUE(answer.http.has_value());
    EXPECT_EQ(answer.http->status, c.status);
    EXPECT_EQ(answer.http->connection, "close");
  }
}

TEST_F(ListenersTest, AgentHandshakesAreCappedPerAddressButNotForLoopback) {
  const TlsListenerLimits limits{.handshake_timeout = 5s};
  const auto dual = serve_agent_on("[::]:0", limits);
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(std::make_unique<RawConnection>("127.0.0.1", dual));
  // The fifth handshake from the same (mapped, counted) address is dropped at once.
  auto fifth = testing::wait_until_closed("127.0.0.1", dual, 2s);
  ASSERT_TRUE(fifth.has_value());
  EXPECT_LT(*fifth, 2s);

  const auto loopback = serve_agent_on("127.0.0.1:0", limits);
  std::vector<std::unique_ptr<RawConnection>> local;
  for (int i = 0; i < 4; ++i) local.push_back(std::make_unique<RawConnection>("127.0.0.1", loopback));
  EXPECT_EQ(testing::wait_until_closed("127.0.0.1", loopback, 300ms), std::nullopt);
}

TEST_F(ListenersTest, AgentDeadlinesCloseSilentConnections) {
  const auto port = serve_agent_on("127.0.0.1:0", {.handshake_timeout = 100ms, .websocket_deadline = 100ms});
  // No TLS at all: the handshake deadline.
  auto silent = testing::wait_until_closed("127.0.0.1", port, 3s);
  ASSERT_TRUE(silent.has_value());
  EXPECT_GE(*silent, 90ms);
  // TLS but no request: the WebSocket deadline.
  auto idle = testing::tls_wait_until_closed("127.0.0.1", port, 3s);
  ASSERT_TRUE(idle.has_value());
  EXPECT_GE(*idle, 90ms);
}

TEST_F(ListenersTest, OneStopSignalEndsBothListeners) {
  StopSignal stop(io_.get_executor());
  auto console = bind("127.0.0.1:0");
  const auto console_port = console.local_port().value();
  auto agent = bind_agent_listener(bind("127.0.0.1:0"), state_->agent_tls.get());
  ASSERT_TRUE(agent.has_value());
  auto console_done = asio::co_spawn(io_, serve_console(std::move(console), state_, stop), asio::use_future);
  auto agent_done = asio::co_spawn(io_, serve_agent(std::move(*agent), state_, stop), asio::use_future);
  ASSERT_TRUE(testing::http_request("127.0.0.1", console_port, "/health").has_value());
  EXPECT_EQ(console_done.wait_for(50ms), std::future_status::timeout);

  stop.fire();
  ASSERT_EQ(console_done.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(agent_done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(console_done.get().has_value());
  EXPECT_TRUE(agent_done.get().has_value());
  EXPECT_FALSE(testing::http_request("127.0.0.1", console_port, "/health").has_value());
  // A wait that starts after the signal fired completes as well.
  auto late = asio::co_spawn(io_, stop.wait(), asio::use_future);
  EXPECT_EQ(late.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace lab::hub::net
