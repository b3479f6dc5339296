#include "hub/usage/usage_view.hpp"

#include <gtest/gtest.h>

#include "hub/store/schema.hpp"
#include "hub/store/settings.hpp"

namespace lab::hub::usage {
namespace {

TEST(UsageView, ReadsTheReportSettings) {
  auto db = store::Database::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(store::open_database(*db).has_value());
  store::Store settings(std::move(*db));

  EXPECT_EQ(usage_view(settings, false), (protocol::UsageView{.on = true, .sends = false}));
  ASSERT_TRUE(store::save_setting(settings, "usage_reports", "off").has_value());
  ASSERT_TRUE(store::save_setting(settings, "usage_sent_at", "+1700000000000").has_value());
  ASSERT_TRUE(store::save_setting(settings, "usage_error", "the report server answered 503").has_value());
  EXPECT_EQ(
      usage_view(settings, true),
      (protocol::UsageView{
          .on = false, .sends = true, .last_sent = 1'700'000'000'000, .last_error = "the report server answered 503"}));
  ASSERT_TRUE(store::save_setting(settings, "usage_error", "").has_value());
  EXPECT_EQ(usage_view(settings, true).last_error, std::nullopt);
}

TEST(UsageView, SentAtIsAPlainUnsignedNumber) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case kCases[] = {
      {"1700000000000", 1'700'000'000'000},
      {"+42", 42},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"4 2", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_sent_at(c.text), c.value);
  }
}

}  // namespace
}  // namespace lab::hub::usage
