/*
 * Checks the loopback rule against addresses just inside and just outside it, in both families.
 */
#include "base/ip_address.hpp"

#include <gtest/gtest.h>

namespace lab {
namespace {

// The text must be a valid literal: the result is dereferenced without a check.
IpAddress ip(const char* text) {
  return *IpAddress::parse(text);
}

TEST(Loopback, FollowsTheHubsRule) {
  struct Case {
    const char* address;
    bool loopback;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1", true}, {"127.9.8.7", true}, {"::1", true},  {"::ffff:127.0.0.1", false},
      {"10.0.0.1", false}, {"::", false},       {"::2", false}, {"128.0.0.1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_loopback(ip(c.address)), c.loopback);
  }
}

}  // namespace
}  // namespace lab
