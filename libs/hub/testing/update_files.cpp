/*
 * Builds updates that are tied together by hashes: write_update puts the package's SHA-256 and
 * size into the manifest text and has the UpdateSigner sign that text, so the signature covers the
 * package only through the manifest. Each UpdateSigner makes a new key, so a signature verifies
 * only against public_key() of the same object. Failed key making, signing or file writing throws
 * std::runtime_error.
 */
#include "hub/testing/update_files.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "base/text.hpp"

namespace lab::hub::testing {
namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, and returns the length
  // without it. A 32-byte key needs 4 * 11 + 1 = 45 bytes and is cut to 44 characters.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers the open and
  // the write.
  if (!file) throw std::runtime_error("could not write " + path.string());
}

}  // namespace

struct UpdateSigner::Key {
  EVP_PKEY* pkey = nullptr;
  // EVP_PKEY_free ignores null, so this also holds when key generation failed and the constructor
  // throws.
  ~Key() { EVP_PKEY_free(pkey); }
};

UpdateSigner::UpdateSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key_->pkey) throw std::runtime_error("could not make an Ed25519 key");
}

// Defaulted here because unique_ptr needs the complete Key type to delete it.
UpdateSigner::~UpdateSigner() = default;

std::string UpdateSigner::public_key() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &size) != 1) throw std::runtime_error("no public key");
  return base64(raw, size);
}

std::string UpdateSigner::sign(std::string_view text) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  // Ed25519 hashes internally: the digest argument must be null and the text goes in with one
  // EVP_DigestSign call, without update steps.
  const bool signed_ok =
      context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
      EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok) throw std::runtime_error("could not sign");
  return base64(signature, size);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return text::hex_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

UpdateFiles write_update(const std::filesystem::path& folder, std::string_view stem, std::string_view version,
                         const UpdateSigner& signer, std::string_view package) {
  UpdateFiles files;
  files.manifest_name = std::string(stem) + ".manifest.json";
  files.package_name = "ploven-lab-agent-" + std::string(version) + ".pkg.tar.zst";
  files.package = std::string(package);
  files.manifest_text = R"({"name":"ploven-lab-agent","version":")" + std::string(version) +
                        R"(","arch":"x86_64","sha256":")" + sha256_hex(package) + R"(","size":)" +
                        std::to_string(package.size()) + R"(,"file":")" + files.package_name + "\"}";
  // The manifest is written byte for byte as it was signed. The newline after the signature
  // belongs to the .sig file only.
  write_file(folder / files.manifest_name, files.manifest_text);
  write_file(folder / (files.manifest_name + ".sig"), signer.sign(files.manifest_text) + "\n");
  write_file(folder / files.package_name, package);
  return files;
}

}  // namespace lab::hub::testing
