#include "hub/accounts/pin_check_limit.hpp"

#include <atomic>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::accounts {

namespace asio = boost::asio;

// A channel with one buffer slot per permit: taking a permit puts a token in
// (waiting while the buffer is full), giving it back takes one out, which
// lets the oldest waiting sender's token in. The channel does the queueing,
// the fairness and the clean cancellation of a wait.
struct PinCheckLimit::Impl {
  explicit Impl(std::size_t permits) : tokens(asio::system_executor(), permits) {}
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
