#include "hub/net/conn.hpp"

#include <sys/socket.h>

#include "base/log.hpp"

namespace lab::hub::net::detail {
namespace {
const log::Logger kLog{"lab_hub::tls_listener"};
}

std::string_view close_reason_text(CloseReason reason) noexcept {
  switch (reason) {
    case CloseReason::none: return "";
    case CloseReason::not_websocket_in_time: return "not a WebSocket in time";
    case CloseReason::oldest_of_address: return "too many connections from this address; this was the oldest";
  }
  return "";
}

bool Conn::close(CloseReason reason) {
  CloseReason expected = CloseReason::none;
  if (!close_reason_.compare_exchange_strong(expected, reason)) return false;
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  return true;
}

void Conn::forget_socket() {
  std::lock_guard lock(mutex_);
  fd_ = -1;
}

ConnectionsByAddress::Entry::Entry(Entry&& other) noexcept
    : table_(std::move(other.table_)), address_(other.address_), conn_(std::move(other.conn_)) {}

ConnectionsByAddress::Entry::~Entry() {
  if (table_) table_->remove(address_, conn_.get());
}

std::optional<ConnectionsByAddress::Entry> ConnectionsByAddress::add(const IpAddress& address,
                                                                     std::shared_ptr<Conn> conn) {
  if (is_loopback(address)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto& list = table_[address];
  if (list.size() >= cap_ && !list.empty()) {
    auto oldest = std::move(list.front());
    list.pop_front();
    kLog.debug("too many connections from this address; closing its oldest ip={}", address.to_string());
    oldest->close(CloseReason::oldest_of_address);
  }
  list.push_back(conn);
  return Entry(shared_from_this(), address, std::move(conn));
}

void ConnectionsByAddress::remove(const IpAddress& address, const Conn* conn) {
  std::lock_guard lock(mutex_);
  auto it = table_.find(address);
  if (it == table_.end()) return;
  auto& list = it->second;
  for (auto c = list.begin(); c != list.end(); ++c) {
    if (c->get() == conn) {
      list.erase(c);
      break;
    }
  }
  if (list.empty()) table_.erase(it);
}

std::size_t ConnectionsByAddress::count(const IpAddress& address) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(address);
  return it == table_.end() ? 0 : it->second.size();
}

std::optional<Permits::Permit> Permits::try_take() {
  auto current = in_use_.load();
  do {
    if (current >= total_) return std::nullopt;
  } while (!in_use_.compare_exchange_weak(current, current + 1));
  return Permit(shared_from_this());
}

}  // namespace lab::hub::net::detail
