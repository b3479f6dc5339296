/*
 * Decides whether an update may be used: first the signature over the manifest's raw bytes, then
 * the manifest's fields, then the package's length and SHA-256 against those fields.
 * verify_update_manifest yields the Manifest that the check_package_sha256 overloads take, so a
 * caller runs it first and passes the result on. Refusals come back as UpdateError values, which
 * update_error_text puts into words. Apart from that path, parse_version and version_is_newer
 * compare version texts as numbers and have no error result.
 */
#include "security/update.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>

#include "base/error.hpp"
#include "base/text.hpp"
#include "protocol/json_codec.hpp"
#include "security/internal/update_manifest_read.hpp"

namespace lab::security {
namespace {

// Packages are hashed in pieces of this size, so memory stays flat for a
// package of hundreds of MiB.
constexpr std::size_t kHashChunk = 1 << 20;

// The static local makes concurrent first callers wait for one sodium_init call. That call returns
// 1 when the library was set up earlier, so only a negative result is a failure.
void ensure_sodium() {
  static const int ready = sodium_init();
  LAB_VERIFY(ready >= 0);
}

// Strict standard Base64: canonical padding required, nothing else allowed.
// sodium_base642bin stops at the first character outside the alphabet and
// reports success, so the whole text must have been consumed.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Room for every full group of four characters plus a partial one: 88 characters give 69 bytes,
  // of which a signature fills 64. The resize below drops the rest.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The caller must have checked that `signature` holds crypto_sign_BYTES bytes, because the verify
// call gets a bare pointer and reads that many. The key's length is checked here for the same
// reason.
bool signed_by(std::span<const std::uint8_t> signature, std::string_view manifest, std::string_view key_text) {
  auto key = base64_decode(text::trim_white_space(key_text));
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(manifest.data()),
                                     manifest.size(), key->data()) == 0;
}

// Upper-case digits are refused because the package checks compare the checksum as text.
bool is_lower_hex_sha256(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first failed check of a signed manifest, in the order they are made.
std::optional<std::string_view> first_failed_check(const Manifest& m) {
  // The order decides which text is reported when several fields are bad, and the tests pin it.
  if (m.name != kAgentPackageName) return "not the ploven-lab-agent package";
  // The suffix is 12 bytes long, so a name that is nothing but ".pkg.tar.zst" still passes.
  if (!check_package_file_name(m.file) || m.file.size() < 12 || !m.file.ends_with(kPackageSuffix)) {
    return "file name";
  }
  if (!check_package_file_name(m.version) || !check_package_file_name(m.arch)) return "version or architecture";
  // The upper limit is inclusive: 536870912 passes and 536870913 does not.
  if (m.size == 0 || m.size > kMaxPackageSize) return "size";
  if (!is_lower_hex_sha256(m.sha256)) return "checksum";
  return std::nullopt;
}

// An optional '+' and then only decimal digits; anything else, an empty
// text or a value past 64 bits reads 0.
std::uint64_t whole_number_or_zero(std::string_view s) {
  // from_chars takes no plus sign, so one is removed by hand: "+7" reads 7, while "++7" reads 0.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

// The value of the leading ASCII digits; none or past 64 bits reads 0.
std::uint64_t leading_digits_or_zero(std::string_view s) {
  // For "0rc1" this counts one digit and the rest is ignored; for "rc1" it counts none.
  const auto digits =
      static_cast<std::size_t>(std::find_if(s.begin(), s.end(), [](char c) { return c < '0' || c > '9'; }) - s.begin());
  if (digits == 0) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + digits, value);
  if (ec != std::errc()) return 0;
  return value;
}

}  // namespace

std::vector<std::string> builtin_release_keys() {
  return {std::string(kReleaseKey)};
}

std::string update_error_text(const UpdateError& error) {
  if (error.is<UpdateError::NotSigned>()) return "the update is not signed by a PLOVEN release key";
  if (const auto* bad = std::get_if<UpdateError::BadManifest>(&error.value())) {
    return "the update's manifest is not valid: " + bad->detail;
  }
  // Reached for PackageMismatch, the one kind left. A new alternative in UpdateError::Value would
  // get this text too, unless it has its own branch above.
  return "the package file does not match its signed manifest";
}

UpdateResult<Manifest> verify_update_manifest(std::string_view manifest, std::string_view signature,
                                              std::span<const std::string> trusted_keys) {
  ensure_sodium();
  auto decoded = base64_decode(text::trim_white_space(signature));
  if (!decoded) return std::unexpected(UpdateError::not_signed());
  // A signature of another length cannot verify under any key.
  const bool usable = decoded->size() == crypto_sign_BYTES;
  // `usable` must stay in front: it keeps signed_by from reading past the end of a short
  // signature. An empty key list makes any_of false, so the result is NotSigned.
  const bool trusted = usable && std::any_of(trusted_keys.begin(), trusted_keys.end(), [&](const std::string& key) {
                         return signed_by(*decoded, manifest, key);
                       });
  if (!trusted) return std::unexpected(UpdateError::not_signed());
  return detail::read_signed_manifest(manifest);
}

// Makes no signature check of its own; verify_update_manifest calls it only once a key has
// verified these same bytes.
UpdateResult<Manifest> detail::read_signed_manifest(std::string_view manifest) {
  auto read = protocol::read_json<Manifest>(manifest);
  if (!read) return std::unexpected(UpdateError::bad_manifest(std::move(read.error())));
  if (auto failed = first_failed_check(*read)) return std::unexpected(UpdateError::bad_manifest(std::string(*failed)));
  return std::move(*read);
}

UpdateResult<> check_package_sha256(const Manifest& manifest, const std::filesystem::path& package) {
  std::ifstream file(package, std::ios::binary);
  if (!file) return std::unexpected(UpdateError::package_mismatch());
  std::error_code ec;
  // The error_code overload reports a failure through `ec` instead of throwing, so it ends as a
  // PackageMismatch too.
  const auto length = std::filesystem::file_size(package, ec);
  if (ec || length != manifest.size) return std::unexpected(UpdateError::package_mismatch());

  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::vector<char> chunk(kHashChunk);
  std::uint64_t total = 0;
  // The last read usually comes up short and sets the fail state, but its bytes are hashed before
  // the condition is tested again. A package of 3 MiB and 5 bytes takes three full reads and one
  // of 5.
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), got);
    total += got;
  }
  // A read error, or a file that changed length while it was read, is not
  // the package the manifest describes.
  if (file.bad() || total != manifest.size) return std::unexpected(UpdateError::package_mismatch());
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&hash, digest.data());
  if (text::hex_encode(digest) != manifest.sha256) return std::unexpected(UpdateError::package_mismatch());
  return {};
}

UpdateResult<> check_package_sha256(const Manifest& manifest, std::span<const std::uint8_t> package) {
  // Comparing lengths first spares the hashing of a package that cannot match.
  if (package.size() != manifest.size) return std::unexpected(UpdateError::package_mismatch());
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), package.data(), package.size());
  if (text::hex_encode(digest) != manifest.sha256) return std::unexpected(UpdateError::package_mismatch());
  return {};
}

// The digest depends on the joined bytes alone, so where the pieces are cut makes no difference,
// but their order does.
UpdateResult<> check_package_sha256(const Manifest& manifest, std::span<const std::string_view> pieces) {
  std::uint64_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total != manifest.size) return std::unexpected(UpdateError::package_mismatch());
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  for (std::string_view piece : pieces) {
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  }
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&hash, digest.data());
  if (text::hex_encode(digest) != manifest.sha256) return std::unexpected(UpdateError::package_mismatch());
  return {};
}

// Also applied to the manifest's version and architecture. Bytes of a multi-byte UTF-8 character
// fall outside these ranges whether char is signed or not.
bool check_package_file_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
  });
}

std::optional<std::uint64_t> next_version_segment(VersionCursor& cursor) noexcept {
  // `done` is needed besides an empty `rest`: after the separator in "1." nothing is left, yet one
  // more empty segment is due. So "." yields 0 and 0, and "" yields a single 0.
  if (cursor.done) return std::nullopt;
  const std::size_t separator = cursor.rest.find_first_of("._+");
  const std::string_view segment = cursor.rest.substr(0, separator);
  if (separator == std::string_view::npos) {
    cursor.done = true;
    cursor.rest = {};
  } else {
    cursor.rest.remove_prefix(separator + 1);
  }
  return leading_digits_or_zero(segment);
}

PackageVersion parse_version(std::string_view text) {
  PackageVersion version;
  std::string_view rest = text;
  // The epoch ends at the first colon: "1:2:3" has epoch 1, and the remaining "2:3" reads as
  // segment 2.
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    version.epoch = whole_number_or_zero(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  std::string_view upstream = rest;
  std::string_view release = "0";
  // The last dash starts the release, so "1-2-3" splits into "1-2" and "3", giving segment 1 and
  // release 3. Without a dash the release stays 0.
  if (const std::size_t dash = rest.rfind('-'); dash != std::string_view::npos) {
    upstream = rest.substr(0, dash);
    release = rest.substr(dash + 1);
  }
  // Only the part before the first dot counts: "4.5" gives release 4.
  version.release = whole_number_or_zero(release.substr(0, release.find('.')));
  VersionCursor cursor{.rest = upstream};
  while (auto segment = next_version_segment(cursor)) version.segments.push_back(*segment);
  return version;
}

bool version_is_newer(std::string_view a, std::string_view b) {
  const PackageVersion va = parse_version(a);
  const PackageVersion vb = parse_version(b);
  if (va.epoch != vb.epoch) return va.epoch > vb.epoch;
  // Missing places are filled with 0 here, so "1.0" and "1.0.0" tie, although PackageVersion's own
  // == tells them apart. Numbers are compared, not text: in "1.10" against "1.9", 10 beats 9.
  const std::size_t positions = std::max(va.segments.size(), vb.segments.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint64_t x = i < va.segments.size() ? va.segments[i] : 0;
    const std::uint64_t y = i < vb.segments.size() ? vb.segments[i] : 0;
    if (x != y) return x > y;
  }
  // Equal versions return false in both directions, so false does not mean that `b` is newer.
  return va.release > vb.release;
}

}  // namespace lab::security
