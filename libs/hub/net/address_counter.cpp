#include "hub/net/address_counter.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace lab::hub::net {

IpAddress IpAddress::v4_of(std::array<std::uint8_t, 4> octets) {
  IpAddress a;
  std::memcpy(a.bytes.data(), octets.data(), 4);
  return a;
}

IpAddress IpAddress::v6_of(std::array<std::uint8_t, 16> octets) {
  IpAddress a;
  a.v6 = true;
  a.bytes = octets;
  return a;
}

std::optional<IpAddress> IpAddress::parse(const std::string& text) {
  std::array<std::uint8_t, 16> buffer{};
  if (::inet_pton(AF_INET, text.c_str(), buffer.data()) == 1)
    return v4_of({buffer[0], buffer[1], buffer[2], buffer[3]});
  if (::inet_pton(AF_INET6, text.c_str(), buffer.data()) == 1) return v6_of(buffer);
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
  return out;
}

bool is_loopback(const IpAddress& address) noexcept {
  if (!address.v6) return address.bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (address.bytes[i] != 0) return false;
  return address.bytes[15] == 1;
}

AddressSlot::AddressSlot(AddressSlot&& other) noexcept
    : counter_(std::move(other.counter_)), address_(other.address_) {}

AddressSlot& AddressSlot::operator=(AddressSlot&& other) noexcept {
  if (this != &other) {
    release();
    counter_ = std::move(other.counter_);
    address_ = other.address_;
  }
  return *this;
}

AddressSlot::~AddressSlot() {
  release();
}

void AddressSlot::release() noexcept {
  if (counter_) counter_->give_back(address_);
  counter_.reset();
}

std::optional<AddressSlot> AddressCounter::acquire(const IpAddress& address) {
  if (is_loopback(address)) return AddressSlot(nullptr, address);
  std::lock_guard lock(mutex_);
  auto& count = counts_[address];
  if (count >= cap_) {
    if (count == 0) counts_.erase(address);
    return std::nullopt;
  }
  ++count;
  return AddressSlot(shared_from_this(), address);
}

void AddressCounter::give_back(const IpAddress& address) noexcept {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(address);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

std::uint64_t AddressCounter::held(const IpAddress& address) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(address);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t AddressCounter::addresses() const {
  std::lock_guard lock(mutex_);
  return counts_.size();
}

}  // namespace lab::hub::net
