/*
 * Runs parse() and to_string() over two tables, one of texts that must be read and one of texts
 * that must be refused with a given message. Each row is traced by its text, so a failure names
 * the row.
 */
#include "base/socket_address.hpp"

#include <gtest/gtest.h>

namespace lab {
namespace {

TEST(SocketAddress, ReadsAndWritesHostAndPort) {
  struct Case {
    std::string_view text;
    std::string_view host;
    std::uint16_t port;
    // Differs from text where brackets are added or dropped: "::1:80" is written as "[::1]:80".
    std::string_view written;  // to_string() of what was read
  };
  constexpr Case kCases[] = {
      {.text = "192.168.1.10:7401", .host = "192.168.1.10", .port = 7401, .written = "192.168.1.10:7401"},
      {.text = "[fd00::7]:7401", .host = "fd00::7", .port = 7401, .written = "[fd00::7]:7401"},
      {.text = "[::]:7401", .host = "::", .port = 7401, .written = "[::]:7401"},
      {.text = "hub.example.org:7401", .host = "hub.example.org", .port = 7401, .written = "hub.example.org:7401"},
      // Brackets are not kept around an IPv4 host.
      {.text = "[192.168.1.10]:7401", .host = "192.168.1.10", .port = 7401, .written = "192.168.1.10:7401"},
      // Without brackets the last ":" splits.
      {.text = "::1:80", .host = "::1", .port = 80, .written = "[::1]:80"},
      {.text = "127.0.0.1:0", .host = "127.0.0.1", .port = 0, .written = "127.0.0.1:0"},
      {.text = "10.1.1.1:65535", .host = "10.1.1.1", .port = 65535, .written = "10.1.1.1:65535"},
      {.text = ":7401", .host = "", .port = 7401, .written = ":7401"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto read = SocketAddress::parse(c.text);
    // A failed parse ends the test here, since the lines below dereference the result.
    ASSERT_TRUE(read.has_value()) << read.error().describe();
    EXPECT_EQ(*read, (SocketAddress{.host = std::string(c.host), .port = c.port}));
    EXPECT_EQ(read->to_string(), c.written);
  }
}

TEST(SocketAddress, RefusesWhatIsNotHostAndPort) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The first six rows fail while host and port are being split. The others split well and fail on
  // the port: 70000 and 65536 do not fit 16 bits, an empty port has no digits, and from_chars
  // takes no "+".
  constexpr Case kCases[] = {
      {"no port here", "invalid socket address"},      {"192.168.1.10", "invalid socket address"},
      {"[fd00::7]7401", "invalid socket address"},     {"[fd00::7", "invalid socket address"},
      {"[fd00::7]", "invalid socket address"},         {"", "invalid socket address"},
      {"192.168.1.10:70000", "invalid port value"},    {"10.1.1.1:65536", "invalid port value"},
      {"hub.example.org:", "invalid port value"},      {"[fd00::7]:", "invalid port value"},
      {"hub.example.org:https", "invalid port value"}, {"10.1.1.1:+80", "invalid port value"},
      {"10.1.1.1:-1", "invalid port value"},           {"10.1.1.1:80 ", "invalid port value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto read = SocketAddress::parse(c.text);
    ASSERT_FALSE(read.has_value());
    // The code is the same for both kinds of failure; only the message tells them apart.
    EXPECT_EQ(read.error().code(), Errc::invalid_input);
    EXPECT_EQ(read.error().describe(), c.error);
  }
}

}  // namespace
}  // namespace lab
