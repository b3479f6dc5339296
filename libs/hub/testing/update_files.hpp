#pragma once

// Signed agent updates for tests: a release key made at run time, and the
// three files of an update (manifest, signature, package) written into an
// updates folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lab::hub::testing {

// An Ed25519 key pair made for one test.
class UpdateSigner {
 public:
  UpdateSigner();
  ~UpdateSigner();
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;

  // The public key as standard Base64, the form the hub trusts keys in.
  std::string public_key() const;
  // The Base64 signature of `text`'s exact bytes.
  std::string sign(std::string_view text) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

// One update as written.
struct UpdateFiles {
  std::string manifest_name;  // "<stem>.manifest.json"
  std::string package_name;
  std::string manifest_text;
  std::string package;
};

// Writes "<stem>.manifest.json" for `version` (package "ploven-lab-agent-
// <version>.pkg.tar.zst" with `package` as its bytes), its ".sig" by
// `signer`, and the package, into `folder`.
UpdateFiles write_update(const std::filesystem::path& folder, std::string_view stem, std::string_view version,
                         const UpdateSigner& signer, std::string_view package = "agent package bytes");

// The lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace lab::hub::testing
