#include "hub/net/address_counter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lab::hub::net {
namespace {

IpAddress ip(const char* text) {
  return *IpAddress::parse(text);
}

TEST(AddressCounter, CapsEachAddressAndGivesSlotsBack) {
  auto counter = std::make_shared<AddressCounter>(8);
  std::vector<AddressSlot> held;
  for (int i = 0; i < 8; ++i) {
    auto slot = counter->acquire(ip("10.0.0.5"));
    ASSERT_TRUE(slot.has_value());
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(counter->acquire(ip("10.0.0.5")).has_value());
  EXPECT_TRUE(counter->acquire(ip("10.0.0.6")).has_value());  // another address has its own count
  held.pop_back();
  EXPECT_TRUE(counter->acquire(ip("10.0.0.5")).has_value());
  held.clear();
  EXPECT_EQ(counter->addresses(), 0u);
}

TEST(AddressCounter, LoopbackIsNeverCountedButMappedLoopbackIs) {
  auto counter = std::make_shared<AddressCounter>(1);
  std::vector<AddressSlot> held;
  for (const char* address : {"127.0.0.1", "127.0.0.1", "::1", "::1"}) {
    auto slot = counter->acquire(ip(address));
    ASSERT_TRUE(slot.has_value()) << address;
    held.push_back(std::move(*slot));
  }
  EXPECT_EQ(counter->addresses(), 0u);
  auto mapped = counter->acquire(ip("::ffff:127.0.0.1"));
  ASSERT_TRUE(mapped.has_value());
  EXPECT_FALSE(counter->acquire(ip("::ffff:127.0.0.1")).has_value());
}

}  // namespace
}  // namespace lab::hub::net
