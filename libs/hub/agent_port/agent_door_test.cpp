#include "hub/agent_port/agent_door.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/blocking.hpp"
#include "base/async/session_registry.hpp"
#include "base/testing/eventually.hpp"
#include "hub/embed/doors.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/serving.hpp"
#include "hub/testing/started_state.hpp"
#include "hub/testing/test_agent.hpp"

namespace lab::hub::agent_port {
namespace {

using namespace std::chrono_literals;

// A hub in memory whose agent door is served on a runtime thread.
class AgentDoorTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = testing::start_state(core::HubConfig{}); }

  // Serves the agent door on a TLS listener on `address`; returns the port.
  std::uint16_t serve_agent_on(const std::string& address, net::TlsListenerLimits limits = {},
                               std::optional<std::chrono::milliseconds> websocket_deadline = std::nullopt) {
    auto policy = agent_listener_policy();
    if (websocket_deadline) policy.websocket_deadline = *websocket_deadline;
    auto door = embed::make_agent_door(state_, pool_, sessions_);
    return serving_.serve_tls(address, state_->trust.agent_tls.get(), limits, policy, std::move(door));
  }
  void TearDown() override {
    serving_.stop();
    pool_->shut_down();
  }

  testing::StartedState state_;
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(1);
  testing::Serving serving_;
  std::shared_ptr<SessionRegistry> sessions_ = std::make_shared<SessionRegistry>(serving_.io().get_executor());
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

TEST_F(AgentDoorTest, AgentRouterSpeaksTls13Only) {
  const auto port = serve_agent_on("127.0.0.1:0");
  auto health = testing::https_request(port, "/health", {.ca_pem = state_->trust.ca.cert_pem});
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
  // Without a certificate, "/agent" and the downloads are refused; "/pair"
  // takes only an upgrade (a plain GET gets the standard rejection).
  constexpr Case kCases[] = {{"/agent", 403},   {"/pair", 400},      {"/update/abc", 403},
                             {"/share/7", 403}, {"/share/7/x", 404}, {"/elsewhere", 404}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    auto answer = testing::https_request(port, c.target, {});
    ASSERT_TRUE(answer.http.has_value());
    EXPECT_EQ(answer.http->status, c.status);
    EXPECT_EQ(answer.http->connection, "close");
  }
}

TEST_F(AgentDoorTest, AgentHandshakesAreCappedPerAddressButNotForLoopback) {
  const net::TlsListenerLimits limits{.handshake_timeout = 5s};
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

// A PC whose connection the hub drops while every handshake is taken tries
// again after a short random pause, and comes online once one is free.
TEST_F(AgentDoorTest, AJoiningPcTriesAgainAfterTheHubDroppedIt) {
  const auto port = serve_agent_on("127.0.0.1:0", {.handshake_timeout = 10s, .handshakes_in_all = 1});
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto lab = testing::TestLab::from_ca(state_->trust.ca);
  auto identity = lab.identity("PC-7");
  ASSERT_TRUE(identity.has_value());
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  ASSERT_TRUE(testing::enrol(state_->store, *identity, static_cast<std::uint64_t>(now.count())).has_value());
  const testing::JoinPlan plan{.pause_low = 10ms, .pause_high = 30ms};
  std::mt19937 random(7);
  boost::asio::io_context io;

  // A connection that sends nothing holds the only handshake.
  auto busy = std::make_unique<RawConnection>("127.0.0.1", port);
  ASSERT_TRUE(busy->connected());
  int attempts = 0;
  auto once = testing::join_hub(
      io.get_executor(), address, *identity, [&attempts] { return attempts++ < 1; }, random, plan);
  auto gave_up = testing::run_for(io, std::move(once), 10s);
  ASSERT_TRUE(gave_up.has_value());
  EXPECT_FALSE(gave_up->agent.has_value());
  EXPECT_EQ(gave_up->failures, 1U);

  const auto give_up = std::chrono::steady_clock::now() + 20s;
  auto joining = testing::join_hub(
      io.get_executor(), address, *identity, [give_up] { return std::chrono::steady_clock::now() < give_up; }, random,
      plan);
  auto joined = boost::asio::co_spawn(io, std::move(joining), boost::asio::use_future);
  io.restart();
  io.run_for(300ms);
  ASSERT_EQ(joined.wait_for(0s), std::future_status::timeout);
  busy.reset();
  io.restart();
  while (joined.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
    io.run_for(50ms);
    io.restart();
  }
  ASSERT_EQ(joined.wait_for(0s), std::future_status::ready);
  auto pc = joined.get();
  EXPECT_TRUE(pc.agent.has_value());
  EXPECT_GE(pc.failures, 1U);
}

// Every session runs as `session || sessions.cancelled()`: one that ends
// first must leave no wait behind for the life of the hub.
TEST_F(AgentDoorTest, SessionsThatEndLeaveNoWaitBehind) {
  const auto port = serve_agent_on("127.0.0.1:0");
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto lab = testing::TestLab::from_ca(state_->trust.ca);
  auto identity = lab.identity("PC-7");
  ASSERT_TRUE(identity.has_value());
  auto anonymous = lab.anonymous();
  ASSERT_TRUE(anonymous.has_value());
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  ASSERT_TRUE(testing::enrol(state_->store, *identity, static_cast<std::uint64_t>(now.count())).has_value());
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    {
      auto pc = testing::BlockingAgent::connect(address, "/agent", *identity);
      ASSERT_TRUE(pc.has_value());
      ASSERT_TRUE((*pc)->say_hello(testing::test_hello("PC-7")).has_value());
    }
    EXPECT_EQ(testing::try_route(address, "/pair", *anonymous).status, 101);
    // Each session has ended once the hub has seen its PC go.
    ASSERT_TRUE(lab::testing::eventually([&] { return sessions_->size() == 0; }));
  }
  EXPECT_EQ(sessions_->cancel_waits(), 0u);
}

TEST_F(AgentDoorTest, AgentDeadlinesCloseSilentConnections) {
  const auto port = serve_agent_on("127.0.0.1:0", {.handshake_timeout = 100ms}, 100ms);
  // No TLS at all: the handshake deadline.
  auto silent = testing::wait_until_closed("127.0.0.1", port, 3s);
  ASSERT_TRUE(silent.has_value());
  EXPECT_GE(*silent, 90ms);
  // TLS but no request: the WebSocket deadline.
  auto idle = testing::tls_wait_until_closed("127.0.0.1", port, 3s);
  ASSERT_TRUE(idle.has_value());
  EXPECT_GE(*idle, 90ms);
}

}  // namespace
}  // namespace lab::hub::agent_port
