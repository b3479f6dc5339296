// WsLink over the Beast-backed streams of net/transport.hpp.
#include "hub/net/transport.hpp"

namespace lab::hub::net {

WsLink::WsLink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsLink::WsLink(WsLink&&) noexcept = default;
WsLink& WsLink::operator=(WsLink&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->shutdown();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
WsLink::~WsLink() {
  if (impl_) impl_->shutdown();
}

asio::awaitable<Result<WsFrame>> WsLink::read() {
  auto impl = impl_;
  co_return co_await impl->read();
}

asio::awaitable<Result<>> WsLink::write_text(std::string text) {
  auto impl = impl_;
  co_return co_await impl->write(true, std::move(text));
}

asio::awaitable<Result<>> WsLink::write_binary(std::string bytes) {
  auto impl = impl_;
  co_return co_await impl->write(false, std::move(bytes));
}

asio::awaitable<Result<>> WsLink::close(std::uint16_t code, std::string reason) {
  auto impl = impl_;
  co_return co_await impl->close(code, std::move(reason));
}

}  // namespace lab::hub::net
