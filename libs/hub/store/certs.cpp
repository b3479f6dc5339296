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
    if (!device) return fail(Errc::storage, "a certs row does not read");
    return device;
  });
}

}  // namespace lab::hub::store
