#include "hub/net/ws_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hub/net/door.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/serving.hpp"

namespace lab::hub::net {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Echoes every message it reads, while reads keep losing races against
// timers that expire all the time.
class RacingEcho final : public Door {
 public:
  Route route(const Request&, const Peer&) override { return Accept{}; }

  asio::awaitable<void> serve(WsLink link, Request, Peer) override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int turn = 0;; ++turn) {
      timer.expires_after(std::chrono::microseconds(turn % 40));
      auto reading = link.read();
      auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      auto first = co_await (std::move(reading) || std::move(expiry));
      if (first.index() == 1) continue;
      auto frame = std::get<0>(std::move(first));
      if (!frame) co_return;
      auto echo = link.write_text(std::move(frame->data));
      (void)co_await std::move(echo);
    }
  }
};

TEST(WsLink, AReadThatLosesARaceLosesNoMessage) {
  testing::Serving serving;
  const auto port = serving.serve_plain("127.0.0.1:0", ListenerPolicy{.name = "test"}, std::make_shared<RacingEcho>());
  auto client = testing::WsClient::connect("127.0.0.1", port, std::nullopt);
  ASSERT_EQ(client->status(), 101);
  constexpr int kMessages = 2000;
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(client->write_text("m" + std::to_string(i)));
  for (int i = 0; i < kMessages; ++i) {
    auto echo = client->read_text(5s);
    ASSERT_TRUE(echo.has_value()) << "message " << i << " was lost";
    EXPECT_EQ(*echo, "m" + std::to_string(i));
  }
}

}  // namespace
}  // namespace lab::hub::net
