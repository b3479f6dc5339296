/*
 * Checks the certificate statements against an in-memory SQLite database whose rows are put in by
 * plain SQL. Where a Result is unwrapped with value_or, the fallback differs from the wanted
 * value, so an error cannot pass for the right answer.
 */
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
  // "AA" finds nothing because the column compares text byte by byte, so case matters in a
  // fingerprint.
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
  // Preparing the SELECT fails because there is no certs table, and that must not look like an
  // unknown certificate.
  auto found = device_of_cert(store, "aa");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code(), Errc::storage);
}

TEST(Certs, RenewalStatements) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(open_database(*db));
  // For PC-01 two rows besides the renewed one are current, 'old' and 'older', which gives the
  // count of 2 below; 'gone' is revoked already and 'other' belongs to PC-02.
  ASSERT_TRUE(db->exec(
      "INSERT INTO certs (fingerprint, device_id, issued, revoked) VALUES "
      "('old', 'PC-01', 10, 0), ('older', 'PC-01', 5, 0), ('gone', 'PC-01', 1, 1), ('other', 'PC-02', 7, 0);"));
  Store store(std::move(*db));

  // A renewal is recorded only while the presented certificate is current
  // and the PC's own.
  EXPECT_EQ(insert_renewed_cert(store, "old", "PC-01", "new", 20).value_or(false), true);
  EXPECT_EQ(insert_renewed_cert(store, "gone", "PC-01", "new2", 20).value_or(true), false);
  // 'other' is current but belongs to PC-02, so PC-01 cannot renew with it.
  EXPECT_EQ(insert_renewed_cert(store, "other", "PC-01", "new3", 20).value_or(true), false);
  EXPECT_EQ(cert_issued_at(store, "new").value_or(std::nullopt), std::optional<std::uint64_t>(20));
  EXPECT_EQ(cert_issued_at(store, "new2").value_or(std::optional<std::uint64_t>(1)), std::nullopt);

  // Connecting with the new one retires the PC's other current rows.
  EXPECT_EQ(retire_other_certs(store, "PC-01", "new").value_or(-1), 2);
  EXPECT_EQ(device_of_cert(store, "old").value_or("x"), std::nullopt);
  EXPECT_EQ(device_of_cert(store, "other").value_or(std::nullopt), "PC-02");
  EXPECT_EQ(retire_other_certs(store, "PC-01", "new").value_or(-1), 0);
}

}  // namespace
}  // namespace lab::hub::store
