#include "hub/store/admission.hpp"

#include "hub/store/devices.hpp"

namespace lab::hub::store {
namespace {

Result<Admission> admit_in_transaction(Database& db, const protocol::DeviceInfo& device, std::string_view fingerprint,
                                       std::uint64_t issued) {
  {
    LAB_TRY(auto known,
            Statement::cached(db,
                              "SELECT 1 FROM devices WHERE id = ?1 "
                              "UNION ALL SELECT 1 FROM certs WHERE device_id = ?1 AND revoked = 0 LIMIT 1"),
            "look for the PC");
    LAB_CHECK(known.bind_text(1, device.id), "look for the PC");
    LAB_TRY(bool found, known.step(), "look for the PC");
    if (found) return Admission::already_in_lab;
  }
  {
    LAB_TRY(auto revoke, Statement::cached(db, "UPDATE certs SET revoked = 1 WHERE device_id = ?1"),
            "revoke older certificates");
    LAB_CHECK(revoke.bind_text(1, device.id), "revoke older certificates");
    LAB_TRY(bool row, revoke.step(), "revoke older certificates");
    (void)row;
  }
  {
    LAB_TRY(auto insert,
            Statement::cached(db, "INSERT INTO certs (fingerprint, device_id, issued) VALUES (?1, ?2, ?3)"),
            "record the certificate");
    LAB_CHECK(insert.bind_text(1, fingerprint), "record the certificate");
    LAB_CHECK(insert.bind_text(2, device.id), "record the certificate");
    LAB_CHECK(insert.bind_int64(3, static_cast<std::int64_t>(issued)), "record the certificate");
    LAB_TRY(bool row, insert.step(), "record the certificate");
    (void)row;
  }
  LAB_CHECK(insert_device(db, device, issued));
  return Admission::admitted;
}

}  // namespace

Result<Admission> record_admission(Store& store, const protocol::DeviceInfo& device, std::string_view fingerprint,
                                   std::uint64_t issued) {
  return store.with([&](Database& db) -> Result<Admission> {
    LAB_CHECK(db.exec("BEGIN IMMEDIATE"), "begin");
    auto outcome = admit_in_transaction(db, device, fingerprint, issued);
    if (!outcome || *outcome == Admission::already_in_lab) {
      (void)db.exec("ROLLBACK");
      return outcome;
    }
    if (auto committed = db.exec("COMMIT"); !committed) {
      (void)db.exec("ROLLBACK");
      return std::unexpected(std::move(committed).error().with("commit"));
    }
    return outcome;
  });
}

}  // namespace lab::hub::store
