#include "hub/console/inbox.hpp"

#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

namespace lab::hub::console {

namespace asio = boost::asio;
using boost::system::error_code;

struct ConsoleInbox::Impl {
  explicit Impl(const asio::any_io_executor& executor) : executor(executor), pictures(executor, kPictureQueueSize) {}

  asio::any_io_executor executor;
  std::mutex mutex;
  std::deque<Reply> replies;  // under `mutex`
  // Senders waiting for room, under `mutex`. All are woken when room
  // appears and each looks again, so a sender that went away while it
  // waited can never keep the others asleep.
  std::vector<Bell> waiting;
  bool closed = false;  // under `mutex`
  asio::experimental::concurrent_channel<void(error_code, Picture)> pictures;

  void wake_waiting(std::unique_lock<std::mutex>& lock) {
    auto woken = std::move(waiting);
    waiting.clear();
    lock.unlock();
    for (const auto& bell : woken) bell.ring();
  }
};

ConsoleInbox::ConsoleInbox(const asio::any_io_executor& executor)
    : impl_(std::make_unique<Impl>(executor)), bell_(executor) {}

ConsoleInbox::~ConsoleInbox() = default;

asio::awaitable<bool> ConsoleInbox::put_reply(Reply event) {
  std::optional<Bell> room;
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->closed) co_return false;
      if (impl_->replies.size() < kReplyQueueSize) {
        impl_->replies.push_back(std::move(event));
        break;
      }
      if (!room) room.emplace(impl_->executor);
      impl_->waiting.push_back(*room);
    }
    auto rung = room->wait();
    co_await std::move(rung);
  }
  bell_.ring();
  co_return true;
}

bool ConsoleInbox::offer_picture(Picture picture) {
  if (!impl_->pictures.try_send(error_code{}, std::move(picture))) return false;
  bell_.ring();
  return true;
}

std::optional<Reply> ConsoleInbox::try_take_reply() {
  std::unique_lock lock(impl_->mutex);
  if (impl_->replies.empty()) return std::nullopt;
  auto event = std::move(impl_->replies.front());
  impl_->replies.pop_front();
  impl_->wake_waiting(lock);
  return event;
}

std::optional<Picture> ConsoleInbox::try_take_picture() {
  std::optional<Picture> taken;
  (void)impl_->pictures.try_receive([&](error_code ec, Picture picture) {
    if (!ec) taken = std::move(picture);
  });
  return taken;
}

void ConsoleInbox::close() {
  {
    std::unique_lock lock(impl_->mutex);
    impl_->closed = true;
    impl_->replies.clear();
    impl_->wake_waiting(lock);
  }
  impl_->pictures.close();
}

asio::awaitable<void> reply_to_console(ReplySender sender, protocol::ConsoleEvent event) {
  auto putting = sender->put_reply(std::move(event));
  (void)co_await std::move(putting);
}

}  // namespace lab::hub::console
