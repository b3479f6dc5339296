/*
 * Passes outgoing messages through a bounded channel to one coroutine that writes them one at a
 * time, in order. A push returns once its message is queued or, when the item carries a result
 * channel, once the write has given its result. A failed write is kept in failed_ and shuts the
 * queue, so later pushes report it. No lock guards this state, so calls must stay on the
 * executor's strand.
 */
#include "base/async/outbox.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/task.hpp"

namespace lab {
namespace {
namespace asio = boost::asio;
using Done = asio::experimental::channel<void(boost::system::error_code, Result<>)>;
}  // namespace

Outbox::Outbox(asio::any_io_executor executor, std::size_t capacity) : queue_(std::move(executor), capacity) {}

void Outbox::start(Write write, const log::Logger& log) {
  // The writer's shared_ptr keeps the outbox alive until the writer ends; a shared_ptr must
  // already own the outbox here, or shared_from_this() throws.
  asio::co_spawn(queue_.get_executor(), writer(shared_from_this(), std::move(write)),
                 LogTaskFailure{log, "websocket writer"});
}

asio::awaitable<Result<>> Outbox::push(Outgoing message) {
  Item item{.message = std::move(message), .done = nullptr};
  co_return co_await enqueue(std::move(item));
}

asio::awaitable<Result<>> Outbox::close(std::uint16_t code, std::string reason) {
  Outgoing message{.kind = Outgoing::Kind::close, .data = std::move(reason), .close_code = code};
  // Made apart from the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.
  auto pushing = push_and_wait(std::move(message));
  co_return co_await std::move(pushing);
}

asio::awaitable<Result<>> Outbox::push_and_wait(Outgoing message) {
  // One slot lets the writer leave the result without waiting, even before the receive below has
  // begun.
  auto done = std::make_shared<Done>(queue_.get_executor(), 1);
  Item item{.message = std::move(message), .done = done};
  auto queued = co_await enqueue(std::move(item));
  if (!queued) co_return queued;
  auto [ec, written] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(failure());
  co_return written;
}

void Outbox::shut() {
  // Closing alone leaves a sender that waits for room waiting.
  queue_.cancel();
  // cancel() ends only the operations waiting now; close() makes later sends fail.
  queue_.close();
}

asio::awaitable<Result<>> Outbox::enqueue(Item item) {
  if (failed_ || !queue_.is_open()) co_return std::unexpected(failure());
  auto [ec] =
      co_await queue_.async_send(boost::system::error_code{}, std::move(item), asio::as_tuple(asio::use_awaitable));
  // A send cancelled by shut() lands here; failure() is asked after the wait, so it sees a write
  // error stored meanwhile.
  if (ec) co_return std::unexpected(failure());
  co_return Result<>{};
}

Error Outbox::failure() const {
  if (failed_) return *failed_;
  return Error(Errc::closed, "connection closed");
}

asio::awaitable<void> Outbox::writer(std::shared_ptr<Outbox> self, Write write) {
  for (;;) {
    auto [ec, item] = co_await self->queue_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Made apart from the co_await: g++ 12 destroys temporaries of a
    // co_await expression twice.
    auto writing = write(std::move(item.message));
    auto written = co_await std::move(writing);
    // Stored before shut() wakes the waiting pushes, so that they report this error and not the
    // plain "connection closed".
    if (!written) self->failed_ = written.error();
    if (item.done) item.done->try_send(boost::system::error_code{}, written);
    if (!written) {
      // Nothing more goes out: waiting pushes fail with the write's error.
      self->shut();
      co_return;
    }
  }
}

}  // namespace lab
