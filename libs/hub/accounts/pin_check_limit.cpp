#include "hub/accounts/pin_check_limit.hpp"

#include <atomic>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::accounts {

namespace asio = boost::asio;

namespace {

// The execution context the limits' channels belong to. It runs nothing: a
// wait completes on the waiter's own executor. Asio's system executor, the
// obvious choice, starts a pool of twice as many threads as the machine has
// cores the first time a channel is made on it, and they would idle for the
// life of the hub. Like the system context it lives until the program exits,
// and its end destroys any wait still queued.
asio::io_context& channel_context() {
  static asio::io_context context(1);
  return context;
}

}  // namespace

// A channel with one buffer slot per permit: taking a permit puts a token in
// (waiting while the buffer is full), giving it back takes one out, which
// lets the oldest waiting sender's token in. The channel does the queueing,
// the fairness and the clean cancellation of a wait.
struct PinCheckLimit::Impl {
  explicit Impl(std::size_t permits) : tokens(channel_context().get_executor(), permits) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens;
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> waiting{0};
};

PinCheckLimit::PinCheckLimit(std::size_t permits) : impl_(std::make_shared<Impl>(permits == 0 ? 1 : permits)) {}

PinCheckLimit::~PinCheckLimit() = default;

asio::awaitable<PinCheckLimit::Permit> PinCheckLimit::acquire() {
  std::shared_ptr<Impl> impl = impl_;
  // Counts this acquire as waiting until its send ends, taken or cancelled.
  struct Waiting {
    Impl& impl;
    explicit Waiting(Impl& i) : impl(i) { ++impl.waiting; }
    ~Waiting() { --impl.waiting; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
  };
  {
    const Waiting waiting(*impl);
    co_await impl->tokens.async_send(boost::system::error_code{}, asio::use_awaitable);
  }
  ++impl->held;
  co_return Permit(std::move(impl));
}

std::size_t PinCheckLimit::held() const {
  return impl_->held.load();
}

std::size_t PinCheckLimit::waiting() const {
  return impl_->waiting.load();
}

PinCheckLimit::Permit& PinCheckLimit::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    give_back();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

PinCheckLimit::Permit::~Permit() {
  give_back();
}

void PinCheckLimit::Permit::give_back() noexcept {
  if (!impl_) return;
  --impl_->held;
  impl_->tokens.try_receive([](boost::system::error_code) {});
  impl_.reset();
}

}  // namespace lab::hub::accounts
