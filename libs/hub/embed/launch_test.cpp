/*
 * Serves a plain console listener and a TLS agent listener on one io context and checks that
 * firing a single stop signal ends both without an error. Each accept loop is wrapped in
 * until_stopped with the same signal and spawned with use_future, so the test thread can wait for
 * its outcome with a time limit.
 */
#include "hub/embed/launch.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/blocking.hpp"
#include "base/async/session_registry.hpp"
#include "base/async/stop_signal.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/embed/doors.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/serving.hpp"

namespace lab::hub::embed {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Listeners, OneStopSignalEndsBothListeners) {
  auto started = assembly::start_hub(core::HubConfig{});
  ASSERT_TRUE(started.has_value()) << started.error().describe();
  auto state = std::move(*started);
  testing::Serving serving;
  auto& io = serving.io();
  StopSignal stop(io.get_executor());
  auto pool = std::make_shared<BlockingPool>(1);
  auto sessions = std::make_shared<SessionRegistry>(io.get_executor());
  auto console = serving.bind("127.0.0.1:0");
  ASSERT_TRUE(console.has_value());
  // Port 0 lets the system choose a free port, so it has to be read here, before the listener is
  // moved into serve_plain.
  const auto console_port = console->local_port().value();
  auto agent_tcp = serving.bind("127.0.0.1:0");
  ASSERT_TRUE(agent_tcp.has_value());
  auto agent = net::make_tls_listener(std::move(*agent_tcp), state->trust.agent_tls.get());
  ASSERT_TRUE(agent.has_value());
  auto console_done = asio::co_spawn(
      io,
      until_stopped(net::serve_plain(std::move(*console), console::console_listener_policy(state->config),
                                     make_console_door(state, pool, sessions)),
                    stop),
      asio::use_future);
  auto agent_done = asio::co_spawn(io,
                                   until_stopped(net::serve_tls(std::move(*agent), agent_port::agent_listener_policy(),
                                                                make_agent_door(state, pool, sessions)),
                                                 stop),
                                   asio::use_future);
  // An answered request proves that the console loop is accepting, so the timeout on the next line
  // means it is still serving and not that it has yet to start.
  ASSERT_TRUE(testing::http_request("127.0.0.1", console_port, "/health").has_value());
  EXPECT_EQ(console_done.wait_for(50ms), std::future_status::timeout);

  stop.fire();
  // Both futures are awaited with a limit before get(), which would block the test for good if a
  // loop ignored the signal.
  ASSERT_EQ(console_done.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(agent_done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(console_done.get().has_value());
  EXPECT_TRUE(agent_done.get().has_value());
  // The port that answered before the signal no longer does, so the loop's end also closed its
  // listening socket.
  EXPECT_FALSE(testing::http_request("127.0.0.1", console_port, "/health").has_value());
  // A wait that starts after the signal fired completes as well.
  auto late = asio::co_spawn(io, stop.wait(), asio::use_future);
  EXPECT_EQ(late.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace lab::hub::embed
