#include "hub/store/certs.hpp"

#include <gtest/gtest.h>

#include "hub/store/schema.hpp"

namespace lab::hub::store {
namespace {

TEST(Certs, FindsTheDeviceOfACurrentCertificateOnly) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(open_database(*db));
  ASSERT_TRUE(
      db->exec("INSERT INTO certs (fingerprint, device_id, issued, revoked) VALUES "
               "('aa', 'PC-01', 1, 0), ('bb', 'PC-01', 1, 1), ('cc', 'PC-02', 2, 0);"));
  Store store(std::move(*db));
  struct Case {
    std::string_view fingerprint;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"aa", "PC-01"}, {"bb", std::nullopt}, {"cc", "PC-02"}, {"AA", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    auto found = device_of_cert(store, c.fingerprint);
    ASSERT_TRUE(found) << found.error().describe();
    EXPECT_EQ(*found, c.want);
  }
}

TEST(Certs, ADatabaseErrorIsAnError) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db);
  Store store(std::move(*db));  // no tables
  auto found = device_of_cert(store, "aa");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code(), Errc::storage);
}

}  // namespace
}  // namespace lab::hub::store
