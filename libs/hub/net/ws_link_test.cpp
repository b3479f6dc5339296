#include "hub/net/ws_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  asio::awaitable<Route> route(Request, Peer) override { co_return Accept{.serve = serve}; }

  static asio::awaitable<void> serve(WsLink link) {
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

// Echoes every message it reads as it read it: text as text, binary as
// binary.
class KindEcho final : public Door {
 public:
  asio::awaitable<Route> route(Request, Peer) override { co_return Accept{.serve = serve}; }

  static asio::awaitable<void> serve(WsLink link) {
    for (;;) {
      auto reading = link.read();
      auto frame = co_await std::move(reading);
      if (!frame) co_return;
      auto echo = frame->kind == WsFrame::Kind::binary ? link.write_binary(std::move(frame->data))
                                                       : link.write_text(std::move(frame->data));
      (void)co_await std::move(echo);
    }
  }
};

std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + seed) % 251);
  return bytes;
}

// Each message reads whole and as its kind, whatever its size or framing,
// and the reader's buffer from a large one does not leak into the next.
TEST(WsLink, MessagesOfEverySizeAndFramingReadWhole) {
  testing::Serving serving;
  const auto port = serving.serve_plain("127.0.0.1:0", ListenerPolicy{.name = "test"}, std::make_shared<KindEcho>());
  auto client = testing::WsClient::connect("127.0.0.1", port, std::nullopt);
  ASSERT_EQ(client->status(), 101);
  struct Case {
    const char* name;
    bool binary;
    std::string data;
    std::size_t fragment;  // 0: one frame
  };
  const std::vector<Case> cases = {
      {"empty binary", true, "", 0},
      {"small text", false, "hello", 0},
      {"a slide at its largest", true, pattern(1'572'874, 1), 0},
      {"small binary after a large one", true, "ab", 0},
      {"an upload frame", true, pattern(262'164, 2), 0},
      {"fragments of 4 KiB", true, pattern(300'001, 3), 4096},
      {"fragments of one byte", true, pattern(7, 4), 1},
      {"text after fragments", false, "after", 0},
  };
  for (const auto& c : cases) {
    const bool sent = !c.binary         ? client->write_text(c.data)
                      : c.fragment == 0 ? client->write_binary(c.data)
                                        : client->write_binary_fragments(c.data, c.fragment);
    ASSERT_TRUE(sent) << c.name;
    auto echo = client->read_message(10s);
    ASSERT_TRUE(echo.has_value()) << c.name;
    EXPECT_EQ(echo->binary, c.binary) << c.name;
    EXPECT_EQ(echo->data.size(), c.data.size()) << c.name;
    EXPECT_TRUE(echo->data == c.data) << c.name;
  }
}

}  // namespace
}  // namespace lab::hub::net
