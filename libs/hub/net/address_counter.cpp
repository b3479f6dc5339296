#include "hub/net/address_counter.hpp"

namespace lab::hub::net {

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
