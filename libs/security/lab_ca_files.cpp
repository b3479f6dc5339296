// The lab CA's files in the hub's data folder: loading them, moving a lone
// one aside and writing a new CA.

#include "security/lab_ca.hpp"

#include <cerrno>
#include <chrono>

#include <fmt/core.h>
#include <openssl/crypto.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "security/fingerprint.hpp"
#include "security/internal/lab_ca_load.hpp"

namespace lab::security {
namespace {

namespace fs = std::filesystem;

const log::Logger kLog{"lab_security::ca"};

SecurityError io_error(const files::FileError& error) {
  return SecurityError::io(error.code);
}

// The whole file as UTF-8 text.
SecurityResult<std::string> read_text_file(const fs::path& path) {
  auto text = files::read_file(path);
  if (!text) return std::unexpected(io_error(text.error()));
  if (!text::is_valid_utf8(*text)) {
    OPENSSL_cleanse(text->data(), text->size());
    return std::unexpected(SecurityError::io(std::error_code(EILSEQ, std::generic_category())));
  }
  return std::move(*text);
}

std::string utc_stamp(const Clock& clock) {
  const auto now = std::chrono::floor<std::chrono::seconds>(CertTime(std::chrono::milliseconds(clock.wall_ms())));
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(now - day);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// Moves a lone CA file out of the way of a new CA, never over another file.
SecurityResult<> move_aside(const fs::path& path, const Clock& clock) {
  const std::string base = path.native() + ".orphaned-" + utc_stamp(clock);
  fs::path target = base;
  for (int n = 2;; ++n) {
    std::error_code ec;
    const bool taken = fs::exists(fs::symlink_status(target, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(SecurityError::io(ec));
    if (!taken) break;
    target = base + "-" + std::to_string(n);
  }
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return std::unexpected(SecurityError::io(ec));
  kLog.warn("moved {} aside to {}: the lab CA needs both ca.crt and ca.key", path.native(), target.native());
  return {};
}

SecurityResult<bool> file_exists(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return std::unexpected(SecurityError::io(ec));
  return exists;
}

// The lab CA key is readable by its owner only, also when someone widened its
// permissions since it was written. A failure is logged, not fatal: the key
// itself is fine.
void keep_key_private(const fs::path& key_path) {
  const auto narrowed = files::restrict_to_owner(key_path);
  if (!narrowed) {
    kLog.warn("could not make {} readable by its owner only: {}", key_path.native(), narrowed.error().code.message());
  } else if (*narrowed) {
    kLog.warn("made {} readable by its owner only", key_path.native());
  }
}

// Writes one CA file under a ".tmp" name and moves it into place.
SecurityResult<> write_ca_file(const fs::path& path, std::string_view text, fs::perms mode) {
  if (auto written = files::replace_file(path, text, mode); !written) return std::unexpected(io_error(written.error()));
  return {};
}

}  // namespace

SecurityResult<LabCa> open_lab_ca(const std::optional<std::filesystem::path>& data_dir, std::string_view lab_name,
                                  const Clock& clock) {
  if (!data_dir) return create_lab_ca(lab_name, clock);
  const fs::path cert_path = *data_dir / kCaCertFileName;
  const fs::path key_path = *data_dir / kCaKeyFileName;

  LAB_TRY(const bool have_cert, file_exists(cert_path));
  LAB_TRY(const bool have_key, file_exists(key_path));
  if (have_cert && have_key) {
    LAB_TRY(const std::string cert_text, read_text_file(cert_path));
    LAB_TRY(std::string key_text, read_text_file(key_path));
    auto ca = detail::load_lab_ca_from_files(cert_text, key_text, key_path.native());
    OPENSSL_cleanse(key_text.data(), key_text.size());
    if (ca) keep_key_private(key_path);
    return ca;
  }

  // A lone file may be all that is left of the lab's CA: keep it.
  if (have_cert) LAB_CHECK(move_aside(cert_path, clock));
  if (have_key) LAB_CHECK(move_aside(key_path, clock));

  LAB_TRY(LabCa ca, create_lab_ca(lab_name, clock));
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (ec) return std::unexpected(SecurityError::io(ec));
  // The key goes first: a new "ca.key" beside no "ca.crt" is recovered at the
  // next start, a "ca.crt" without its key is not.
  std::string key_pem = pem_encode(kPrivateKeyLabel, ca.issuer.key_pkcs8_der);
  const auto key_written = write_ca_file(key_path, key_pem, files::kOwnerOnly);
  OPENSSL_cleanse(key_pem.data(), key_pem.size());
  LAB_CHECK(key_written);
  LAB_CHECK(write_ca_file(cert_path, ca.cert_pem, files::kReadableByAll));
  kLog.info("made a new lab CA in {}", data_dir->native());
  return ca;
}

}  // namespace lab::security
