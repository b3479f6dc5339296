/*
 * Looks up, adds and revokes rows of the certs table, each function as one SQL statement run
 * inside Store::with, so its check and its write cannot be split by another caller. A renewal adds
 * a row while the presented one is still current; device_of_cert then finds both until
 * retire_other_certs revokes all but the one kept. Revoked rows stay in the table but read as
 * absent.
 */
#include "hub/store/certs.hpp"

namespace lab::hub::store {

Result<std::optional<std::string>> device_of_cert(Store& store, std::string_view fingerprint) {
  return store.with([fingerprint](Database& db) -> Result<std::optional<std::string>> {
    LAB_TRY(auto stmt, Statement::prepare(db, "SELECT device_id FROM certs WHERE fingerprint = ?1 AND revoked = 0"),
            "look up a PC certificate");
    LAB_CHECK(stmt.bind_text(1, fingerprint), "look up a PC certificate");
    LAB_TRY(bool row, stmt.step(), "look up a PC certificate");
    if (!row) return std::optional<std::string>();
    auto device = stmt.text(0);
    // A device_id that reads as none must not be returned as it is: the caller would take it for
    // an unknown certificate.
    if (!device) return fail(Errc::storage, "a certs row does not read");
    return device;
  });
}

// The `revoked = 0` test keeps rows revoked earlier out of the count, so a repeated call returns
// 0. An unknown `fingerprint` spares no row, so the new certificate must be recorded before this
// runs.
Result<std::int64_t> retire_other_certs(Store& store, std::string_view device_id, std::string_view fingerprint) {
  return store.with([&](Database& db) -> Result<std::int64_t> {
    LAB_TRY(auto stmt,
            Statement::prepare(
                db, "UPDATE certs SET revoked = 1 WHERE device_id = ?1 AND fingerprint <> ?2 AND revoked = 0"),
            "retire old certificates");
    LAB_CHECK(stmt.bind_text(1, device_id), "retire old certificates");
    LAB_CHECK(stmt.bind_text(2, fingerprint), "retire old certificates");
    LAB_TRY(bool row, stmt.step(), "retire old certificates");
    (void)row;
    return db.changes();
  });
}

Result<std::optional<std::uint64_t>> cert_issued_at(Store& store, std::string_view fingerprint) {
  return store.with([&](Database& db) -> Result<std::optional<std::uint64_t>> {
    LAB_TRY(auto stmt, Statement::prepare(db, "SELECT issued FROM certs WHERE fingerprint = ?1 AND revoked = 0"),
            "read a certificate's age");
    LAB_CHECK(stmt.bind_text(1, fingerprint), "read a certificate's age");
    LAB_TRY(bool row, stmt.step(), "read a certificate's age");
    if (!row) return std::optional<std::uint64_t>();
    auto issued = stmt.uint64(0);
    if (!issued) return fail(Errc::storage, "a certs row does not read");
    return issued;
  });
}

// When the EXISTS test fails the SELECT yields no row, so nothing is inserted and changes() is 0.
// A `new_fingerprint` already in the table breaks the primary key and comes back as an error, not
// as false.
Result<bool> insert_renewed_cert(Store& store, std::string_view presented, std::string_view device_id,
                                 std::string_view new_fingerprint, std::uint64_t issued) {
  return store.with([&](Database& db) -> Result<bool> {
    LAB_TRY(auto stmt,
            Statement::prepare(db,
                               "INSERT INTO certs (fingerprint, device_id, issued) SELECT ?3, ?2, ?4 WHERE EXISTS "
                               "(SELECT 1 FROM certs WHERE fingerprint = ?1 AND device_id = ?2 AND revoked = 0)"),
            "record the renewed certificate");
    LAB_CHECK(stmt.bind_text(1, presented), "record the renewed certificate");
    LAB_CHECK(stmt.bind_text(2, device_id), "record the renewed certificate");
    LAB_CHECK(stmt.bind_text(3, new_fingerprint), "record the renewed certificate");
    LAB_CHECK(stmt.bind_int64(4, static_cast<std::int64_t>(issued)), "record the renewed certificate");
    LAB_TRY(bool row, stmt.step(), "record the renewed certificate");
    (void)row;
    return db.changes() > 0;
  });
}

}  // namespace lab::hub::store
