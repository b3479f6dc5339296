#include "protocol/json_codec.hpp"

#include <gtest/gtest.h>

namespace lab::protocol {
namespace {

namespace test_msg {
struct Hello {
  std::uint16_t protocol = 0;
  static constexpr std::string_view kTag = "hello";
  static constexpr auto members() { return std::tuple{required("protocol", &Hello::protocol)}; }
  bool operator==(const Hello&) const = default;
};
struct Logout {
  static constexpr std::string_view kTag = "logout";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const Logout&) const = default;
};
}  // namespace test_msg

using Message = std::variant<test_msg::Hello, test_msg::Logout>;

}  // namespace
template <>
struct TaggedTraits<Message> {
  static constexpr std::string_view kName = "Message";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};
namespace {

TEST(JsonCodec, ReadsHello) {
  auto m = read_json<Message>(R"({"protocol":1,"type":"hello"})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(std::get<test_msg::Hello>(*m).protocol, 1);
  EXPECT_EQ(write_json(*m), R"({"type":"hello","protocol":1})");
}

}  // namespace
}  // namespace lab::protocol
