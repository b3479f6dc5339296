#include "agent/program/device_id.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include "agent/core/credentials.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace lab::agent::program {
namespace {

const log::Logger kLog{"seatwarden"};

std::optional<std::string> stored_id(const std::filesystem::path& file) {
  auto text = files::read_file(file);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  std::string id(text::trim_white_space(*text));
  if (!valid_device_id(id)) return std::nullopt;
  return id;
}

// The id this PC's certificate carries, when the lab credentials are there
// and read.
std::optional<std::string> id_from_credentials(const std::filesystem::path& state_dir) {
  auto credentials = core::load_credentials(state_dir);
  if (!credentials || !*credentials) return std::nullopt;
  auto name = certificate_common_name((*credentials)->cert_pem);
  if (!name || !valid_device_id(*name)) return std::nullopt;
  return name;
}

}  // namespace

bool valid_device_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string new_device_id() {
  std::array<std::uint8_t, 16> bytes{};
  // RAND_bytes draws from the operating system's source; it fails only when
  // that source is unusable, and the program cannot go on without it.
  LAB_VERIFY(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return text::hex_encode(bytes);
}

std::optional<std::string> certificate_common_name(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return std::nullopt;
  X509_NAME* subject = X509_get_subject_name(cert.get());
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return std::nullopt;
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

Result<std::string> load_device_id(const std::filesystem::path& state_dir) {
  const auto file = state_dir / kDeviceIdFile;
  const auto stored = stored_id(file);
  // A damaged file must not turn a paired PC into a stranger: its
  // certificate names the id the hub knows, and a file cut short can still
  // read as an id.
  const auto certified = id_from_credentials(state_dir);
  if (stored && (!certified || *certified == *stored)) return *stored;

  std::error_code error;
  std::filesystem::create_directories(state_dir, error);
  if (error) return std::unexpected(Error(Errc::io, error.message()).with("creating " + state_dir.string()));

  const std::string id = certified ? *certified : new_device_id();
  if (auto written = files::replace_file(file, id, files::kReadableByAll); !written) {
    return std::unexpected(Error(Errc::io, written.error().code.message()).with("writing " + file.string()));
  }
  if (certified) {
    kLog.warn("the device id file was missing or damaged; using {} from this PC's certificate", id);
  }
  return id;
}

}  // namespace lab::agent::program
