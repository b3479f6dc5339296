// The check of an update's manifest, which the hub and the agent run on what
// they download. The first byte chooses the part under test: 0 reads the rest
// as a manifest whose signature has verified, with the very reader
// verify_update_manifest hands it to (signing each input first would cost
// more than reading it, and the signature's check is fuzzed by the other
// part); anything else splits the rest at NUL bytes into the manifest, the
// signature's text and one trusted key's text, and checks the signature
// before reading the manifest. A manifest that reads also verifies when it
// is signed with a trusted key.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "security/internal/update_manifest_read.hpp"
#include "security/update.hpp"

namespace security = lab::security;

namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.find('\0'));
  return text;
}

struct SigningKey {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  std::string public_base64;
};

const SigningKey& signing_key() {
  static const SigningKey key = [] {
    if (sodium_init() < 0) {
      std::abort();
    }
    SigningKey made;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    // A fixed seed keeps a run repeatable.
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(public_key.data(), made.secret.data(), seed.data());
    made.public_base64 = base64(public_key.data(), public_key.size());
    return made;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto rest = lab::fuzz::as_text(data + 1, size - 1);
  const auto& key = signing_key();

  if (data[0] == 0) {
    auto manifest = security::detail::read_signed_manifest(rest);
    if (manifest) {
      (void)security::parse_version(manifest->version);
      (void)security::version_is_newer(manifest->version, "1.0.0");
      std::array<unsigned char, crypto_sign_BYTES> signature{};
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(rest.data()), rest.size(),
                           key.secret.data());
      const std::vector<std::string> keys{key.public_base64};
      const auto verified = security::verify_update_manifest(rest, base64(signature.data(), signature.size()), keys);
      LAB_FUZZ_CHECK(verified.has_value() && *verified == *manifest);
    }
    return 0;
  }

  constexpr std::string_view nul("\0", 1);
  const auto [manifest, after_manifest] = lab::fuzz::split(rest, nul);
  const auto [signature, trusted] = lab::fuzz::split(after_manifest, nul);
  const std::vector<std::string> keys{std::string(trusted), key.public_base64};
  (void)security::verify_update_manifest(manifest, signature, keys);
  return 0;
}
