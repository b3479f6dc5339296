#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/ip_address.hpp"

namespace lab::hub::net {

class AddressCounter;

// One held count for one address; gives it back when destroyed. A slot for
// a loopback address counts nothing.
class AddressSlot {
 public:
  AddressSlot(AddressSlot&& other) noexcept;
  AddressSlot& operator=(AddressSlot&& other) noexcept;
  AddressSlot(const AddressSlot&) = delete;
  AddressSlot& operator=(const AddressSlot&) = delete;
  ~AddressSlot();

 private:
  friend class AddressCounter;
  AddressSlot(std::shared_ptr<AddressCounter> counter, IpAddress address)
      : counter_(std::move(counter)), address_(address) {}
  void release() noexcept;
  std::shared_ptr<AddressCounter> counter_;  // none for a loopback slot
  IpAddress address_;
};

// Counts slots per client address for one listener. Thread-safe; its map is
// behind its own mutex, held only for one lookup and change. Make it with
// std::make_shared: slots keep it alive.
class AddressCounter : public std::enable_shared_from_this<AddressCounter> {
 public:
  explicit AddressCounter(std::uint64_t cap) : cap_(cap) {}

  // A slot, or none when the address already holds `cap` slots. Loopback
  // addresses always get a slot that is not counted.
  std::optional<AddressSlot> acquire(const IpAddress& address);

  // The count an address holds now (0 when it has no entry).
  std::uint64_t held(const IpAddress& address) const;
  // The number of addresses with an entry.
  std::size_t addresses() const;
  std::uint64_t cap() const noexcept { return cap_; }

 private:
  friend class AddressSlot;
  void give_back(const IpAddress& address) noexcept;

  const std::uint64_t cap_;
  mutable std::mutex mutex_;
  std::map<IpAddress, std::uint64_t> counts_;
};

}  // namespace lab::hub::net
