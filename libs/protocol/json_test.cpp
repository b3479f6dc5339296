#include "protocol/json.hpp"

#include <gtest/gtest.h>

namespace lab::protocol::json {
namespace {

TEST(JsonParse, ReadsNestedValue) {
  auto value = parse(R"( {"a":[1,-2,1.5,"x",true,null],"b":{}} )");
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(write(*value), R"({"a":[1,-2,1.5,"x",true,null],"b":{}})");
}

}  // namespace
}  // namespace lab::protocol::json
