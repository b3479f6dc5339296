#include "base/async/outbox.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;
using Gate = asio::experimental::channel<void(boost::system::error_code, bool)>;

// A stream that writes a message each time the test opens its gate, and
// fails the write of any message named "fail".
struct FakeStream {
  explicit FakeStream(asio::io_context& io) : gate(io, 16) {}

  static asio::awaitable<Result<>> write(FakeStream* stream, Outgoing message) {
    auto [ec, open] = co_await stream->gate.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)open;
    if (ec || message.data == "fail") co_return fail(Errc::io, "broken pipe");
    stream->written.push_back(message.kind == Outgoing::Kind::close
                                  ? "close " + std::to_string(message.close_code) + " " + message.data
                                  : message.data);
    co_return Result<>{};
  }

  void open_gate(int times = 1) {
    for (int i = 0; i < times; ++i) gate.try_send(boost::system::error_code{}, true);
  }

  Gate gate;
  std::vector<std::string> written;
};

// Pushes `text` and records the result once the push completes.
asio::awaitable<void> push_text(std::shared_ptr<Outbox> outbox, std::string text, std::optional<Result<>>* done) {
  Outgoing message{.kind = Outgoing::Kind::text, .data = std::move(text)};
  *done = co_await outbox->push(std::move(message));
}

asio::awaitable<void> close_outbox(std::shared_ptr<Outbox> outbox, std::optional<Result<>>* done) {
  *done = co_await outbox->close(1000, "bye");
}

class OutboxTest : public ::testing::Test {
 protected:
  // Ends every task, so that nothing waits on a channel when the test ends.
  void TearDown() override {
    for (auto& outbox : started_) outbox->shut();
    stream_.gate.close();
    poll();
  }

  // Runs what is ready. The io_context stops when it runs out of work, so
  // it is restarted first.
  void poll() {
    io_.restart();
    io_.poll();
  }

  const log::Logger log_{"lab_test"};

  std::shared_ptr<Outbox> start(std::size_t capacity) {
    auto outbox = std::make_shared<Outbox>(io_.get_executor(), capacity);
    outbox->start([this](Outgoing message) { return FakeStream::write(&stream_, std::move(message)); }, log_);
    started_.push_back(outbox);
    return outbox;
  }

  void push(const std::shared_ptr<Outbox>& outbox, std::string text, std::optional<Result<>>* done) {
    asio::co_spawn(io_, push_text(outbox, std::move(text), done), asio::detached);
    poll();
  }

  asio::io_context io_;
  FakeStream stream_{io_};
  std::vector<std::shared_ptr<Outbox>> started_;
};

TEST_F(OutboxTest, OneWriterInOrderAndAFullOutboxMakesTheSenderWait) {
  auto outbox = start(2);
  std::optional<Result<>> pushed[4];
  for (int i = 0; i < 4; ++i) push(outbox, "m" + std::to_string(i), &pushed[i]);
  // m0 is in the writer's hands and m1, m2 fill the outbox: m3 waits.
  EXPECT_TRUE(pushed[0] && pushed[1] && pushed[2]);
  EXPECT_FALSE(pushed[3].has_value());
  EXPECT_TRUE(stream_.written.empty());

  stream_.open_gate();
  poll();
  EXPECT_EQ(stream_.written, (std::vector<std::string>{"m0"}));
  ASSERT_TRUE(pushed[3].has_value());
  EXPECT_TRUE(pushed[3]->has_value());

  stream_.open_gate(3);
  poll();
  EXPECT_EQ(stream_.written, (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
}

TEST_F(OutboxTest, CloseGoesAfterTheQueuedMessagesAndGivesItsResult) {
  auto outbox = start(4);
  std::optional<Result<>> pushed;
  std::optional<Result<>> closed;
  push(outbox, "last words", &pushed);
  asio::co_spawn(io_, close_outbox(outbox, &closed), asio::detached);
  poll();
  EXPECT_FALSE(closed.has_value());  // waits for its write
  stream_.open_gate(2);
  poll();
  EXPECT_EQ(stream_.written, (std::vector<std::string>{"last words", "close 1000 bye"}));
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->has_value());
}

TEST_F(OutboxTest, AFailedWriteEndsTheWriterAndFailsLaterPushes) {
  auto outbox = start(4);
  std::optional<Result<>> pushed[3];
  push(outbox, "fail", &pushed[0]);
  push(outbox, "queued behind", &pushed[1]);
  stream_.open_gate(2);
  poll();
  push(outbox, "after", &pushed[2]);
  EXPECT_TRUE(stream_.written.empty());
  ASSERT_TRUE(pushed[2].has_value());
  ASSERT_FALSE(pushed[2]->has_value());
  EXPECT_EQ(pushed[2]->error().code(), Errc::io);
  EXPECT_EQ(pushed[2]->error().detail(), "broken pipe");
}

TEST_F(OutboxTest, ShutDropsWhatIsQueued) {
  auto outbox = start(1);
  std::optional<Result<>> pushed[3];
  for (int i = 0; i < 3; ++i) push(outbox, "m" + std::to_string(i), &pushed[i]);
  EXPECT_FALSE(pushed[2].has_value());  // waiting for room
  outbox->shut();
  poll();
  ASSERT_TRUE(pushed[2].has_value());
  ASSERT_FALSE(pushed[2]->has_value());
  EXPECT_EQ(pushed[2]->error().code(), Errc::closed);
  stream_.open_gate(3);
  poll();
  EXPECT_EQ(stream_.written, (std::vector<std::string>{"m0"}));  // the write in hand ends; m1 is dropped
}

}  // namespace
}  // namespace lab
