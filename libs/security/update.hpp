#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/describe.hpp"

// Signed updates: an agent package is offered and installed only when its
// manifest carries an Ed25519 signature by a trusted release key and the
// package matches the manifest. The hub and the agent run this same code.
// Everything here is a pure function of its arguments except
// check_package_sha256, which reads a file (blocking: call it off the
// network strands).
namespace lab::security {

// The one key the lab trusts out of the box: the maker's release key, an
// Ed25519 public key in standard Base64.
inline constexpr std::string_view kReleaseKey = "vghfChZOlBlZuXRHoH+YNhNV66pImrsjW/4ttJQ+0ok=";

// The built-in list of trusted keys (exactly kReleaseKey). Callers append
// their configured extra keys after it.
std::vector<std::string> builtin_release_keys();

inline constexpr std::string_view kAgentPackageName = "ploven-lab-agent";
inline constexpr std::string_view kPackageSuffix = ".pkg.tar.zst";
inline constexpr std::uint64_t kMaxPackageSize = 536'870'912;  // 512 MiB

// What an update manifest says about its package.
struct Manifest {
  std::string name;        // "ploven-lab-agent"
  std::string version;     // the package's version
  std::string arch;        // the processor architecture
  std::string sha256;      // the package's SHA-256, 64 lower-case hex digits
  std::uint64_t size = 0;  // the package's length in bytes
  std::string file;        // the package's file name

  static constexpr std::string_view kName = "Manifest";
  static constexpr auto members() {
    using protocol::required;
    return std::tuple{required("name", &Manifest::name), required("version", &Manifest::version),
                      required("arch", &Manifest::arch), required("sha256", &Manifest::sha256),
                      required("size", &Manifest::size), required("file", &Manifest::file)};
  }
  bool operator==(const Manifest&) const = default;
};

// Why an update is refused.
class UpdateError {
 public:
  struct NotSigned {
    bool operator==(const NotSigned&) const = default;
  };
  struct BadManifest {
    std::string detail;
    bool operator==(const BadManifest&) const = default;
  };
  struct PackageMismatch {
    bool operator==(const PackageMismatch&) const = default;
  };
  using Value = std::variant<NotSigned, BadManifest, PackageMismatch>;

  static UpdateError not_signed() { return UpdateError(NotSigned{}); }
  static UpdateError bad_manifest(std::string detail) { return UpdateError(BadManifest{std::move(detail)}); }
  static UpdateError package_mismatch() { return UpdateError(PackageMismatch{}); }

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value_);
  }
  const Value& value() const noexcept { return value_; }
  bool operator==(const UpdateError&) const = default;

 private:
  explicit UpdateError(Value value) : value_(std::move(value)) {}
  Value value_;
};

// "the update is not signed by a PLOVEN release key", "the update's manifest
// is not valid: " + detail, "the package file does not match its signed
// manifest".
std::string update_error_text(const UpdateError& error);

template <class T = void>
using UpdateResult = std::expected<T, UpdateError>;

// Checks the signature (standard Base64 with canonical padding, white space
// around it ignored) over the manifest's exact bytes with each trusted key in
// order (keys that are not Base64 of 32 bytes are skipped), and only then
// reads and checks the manifest. NotSigned when no key verifies; BadManifest
// with the JSON reader's text or the first failed check ("not the
// ploven-lab-agent package", "file name", "version or architecture", "size",
// "checksum").
[[nodiscard]] UpdateResult<Manifest> verify_update_manifest(std::string_view manifest, std::string_view signature,
                                                            std::span<const std::string> trusted_keys);

// Checks the package file against a checked manifest: its length first (a
// file of another length is not hashed), then its SHA-256, read in chunks.
// PackageMismatch when either differs or the file cannot be read.
[[nodiscard]] UpdateResult<> check_package_sha256(const Manifest& manifest, const std::filesystem::path& package);
// The same check over the package's bytes in memory.
[[nodiscard]] UpdateResult<> check_package_sha256(const Manifest& manifest, std::span<const std::uint8_t> package);
// The same check over the package's bytes held in pieces, in order.
[[nodiscard]] UpdateResult<> check_package_sha256(const Manifest& manifest, std::span<const std::string_view> pieces);

// 1 to 128 bytes, each an ASCII letter or digit, '.', '_', '-' or '+'.
bool check_package_file_name(std::string_view name) noexcept;

// A package version, [epoch ":"] upstream ["-" release].
struct PackageVersion {
  std::uint64_t epoch = 0;
  std::vector<std::uint64_t> segments;  // at least one
  std::uint64_t release = 0;
  bool operator==(const PackageVersion&) const = default;
};

// Walks the segments of an upstream version text, split at '.', '_' and '+'
// (empty parts count as segments).
struct VersionCursor {
  std::string_view rest;
  bool done = false;
};

// The number of the cursor's next segment (its leading ASCII digits; 0 when
// it has none or they overflow 64 bits), or none when the segments are
// exhausted.
std::optional<std::uint64_t> next_version_segment(VersionCursor& cursor) noexcept;

// Reads a version text; never fails (unreadable parts count 0).
PackageVersion parse_version(std::string_view text);

// True when `a` orders strictly after `b`: epoch, then segments position by
// position (a missing one counts 0), then release.
bool version_is_newer(std::string_view a, std::string_view b);

}  // namespace lab::security
