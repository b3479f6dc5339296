/*
 * Tests the update checks from signature to package bytes, and the reading and ordering of
 * versions. TestSigner makes a fresh key pair and signs texts built by manifest_json, which then
 * go through verify_update_manifest with a chosen key list. The PackageFile fixture skips signing:
 * it builds a Manifest straight from some content and runs the file, memory and pieces overloads
 * on the same bytes. Most tests walk a table of cases, with SCOPED_TRACE naming the case that
 * fails.
 */
#include "security/update.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace lab::security {

// GoogleTest finds this by argument-dependent lookup, so it has to be in UpdateError's own
// namespace and not in the unnamed one below. Failed comparisons then print the error's text
// instead of raw bytes.
void PrintTo(const UpdateError& error, std::ostream* os) {
  *os << update_error_text(error);
}

namespace {

// A release key made for one test run; its public half goes into the
// trusted list the way a hub's extra keys do.
struct TestSigner {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  // EXPECT is used because GoogleTest's fatal assertions cannot appear in a constructor. Calling
  // sodium_init again for each signer does no harm: it returns 1 once the library is set up.
  TestSigner() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }

  std::string key_text() const { return base64(public_key); }

  // Signs the exact bytes given, so a test must pass the very same text to verify_update_manifest;
  // one added space already breaks the match. The length output is null because a detached
  // signature has a fixed size.
  std::string sign(std::string_view manifest) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                         manifest.size(), secret_key.data());
    return base64(signature);
  }

  static std::string base64(std::span<const unsigned char> bytes) {
    // The length macro counts the terminating NUL: 64 signature bytes need 89 characters here and
    // leave 88 after the resize, and 32 key bytes leave 44.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }
};

// No package is hashed against this value; the manifest tests need just 64 lower-case hex digits.
constexpr std::string_view kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Values are pasted in without JSON escaping, and `size` is raw text, so a case can pass a quoted
// "4" to get a string where a number belongs. The expected error columns in the tests below depend
// on this exact layout and key order.
std::string manifest_json(std::string_view name = "ploven-lab-agent", std::string_view version = "1.4.2-1",
                          std::string_view arch = "x86_64", std::string_view sha256 = kSha, std::string_view size = "4",
                          std::string_view file = "ploven-lab-agent-1.4.2.pkg.tar.zst") {
  return "{\"name\":\"" + std::string(name) + "\",\"version\":\"" + std::string(version) + "\",\"arch\":\"" +
         std::string(arch) + "\",\"sha256\":\"" + std::string(sha256) + "\",\"size\":" + std::string(size) +
         ",\"file\":\"" + std::string(file) + "\"}";
}

TEST(UpdateManifest, AcceptsASignedManifest) {
  const TestSigner signer;
  const std::string manifest = manifest_json();
  const std::vector<std::string> keys = {signer.key_text()};
  auto checked = verify_update_manifest(manifest, signer.sign(manifest), keys);
  ASSERT_TRUE(checked.has_value()) << update_error_text(checked.error());
  const Manifest want{.name = "ploven-lab-agent",
                      .version = "1.4.2-1",
                      .arch = "x86_64",
                      .sha256 = std::string(kSha),
                      .size = 4,
                      .file = "ploven-lab-agent-1.4.2.pkg.tar.zst"};
  EXPECT_EQ(*checked, want);

  // The reader also takes the six values as an array, and takes the keys in
  // any order, ignoring keys it does not know.
  const std::string array_form = "[\"ploven-lab-agent\",\"1.4.2-1\",\"x86_64\",\"" + std::string(kSha) +
                                 "\",4,\"ploven-lab-agent-1.4.2.pkg.tar.zst\"]";
  auto from_array = verify_update_manifest(array_form, signer.sign(array_form), keys);
  ASSERT_TRUE(from_array.has_value()) << update_error_text(from_array.error());
  EXPECT_EQ(*from_array, want);

  // The unknown key holds a nested object and array, so the reader has to skip a whole value and
  // not just a plain one.
  const std::string extra_key =
      "{\"notes\":{\"x\":[1]},\"file\":\"ploven-lab-agent-1.4.2.pkg.tar.zst\",\"size\":4,"
      "\"sha256\":\"" +
      std::string(kSha) + "\",\"arch\":\"x86_64\",\"version\":\"1.4.2-1\",\"name\":\"ploven-lab-agent\"}";
  auto with_extra_key = verify_update_manifest(extra_key, signer.sign(extra_key), keys);
  ASSERT_TRUE(with_extra_key.has_value()) << update_error_text(with_extra_key.error());
  EXPECT_EQ(*with_extra_key, want);
}

TEST(UpdateManifest, ChecksInOrder) {
  const TestSigner signer;
  const std::vector<std::string> keys = {signer.key_text()};
  const std::string sha(kSha);
  std::string upper_sha = sha;
  // toupper needs a value in unsigned char range, hence the inner cast. Digits stay as they are,
  // so only the letters make this checksum invalid.
  for (char& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string_view name;
    std::string manifest;
    std::optional<std::string> detail;  // none: accepted
  };
  // Each refused manifest is properly signed, so the field checks alone can reject it.
  // "../agent.pkg.tar.zst" has the right suffix and fails on its slash, while the gz name has
  // allowed characters and fails on its suffix. The second case breaks both name and file to show
  // that the name is reported. The two 512 MiB cases sit on either side of the limit.
  const Case cases[] = {
      {"other package", manifest_json("ploven-lab-console"), "not the ploven-lab-agent package"},
      {"name is checked before file", manifest_json("other", "1", "x86_64", sha, "4", "a.pkg.tar.gz"),
       "not the ploven-lab-agent package"},
      {"gz package", manifest_json("ploven-lab-agent", "1", "x86_64", sha, "4", "agent-1.pkg.tar.gz"), "file name"},
      {"file with a slash", manifest_json("ploven-lab-agent", "1", "x86_64", sha, "4", "../agent.pkg.tar.zst"),
       "file name"},
      {"file is only the suffix", manifest_json("ploven-lab-agent", "1", "x86_64", sha, "4", ".pkg.tar.zst"),
       std::nullopt},
      {"version with a space", manifest_json("ploven-lab-agent", "1 2"), "version or architecture"},
      {"empty arch", manifest_json("ploven-lab-agent", "1", ""), "version or architecture"},
      {"size 0", manifest_json("ploven-lab-agent", "1", "x86_64", sha, "0"), "size"},
      {"size 512 MiB", manifest_json("ploven-lab-agent", "1", "x86_64", sha, "536870912"), std::nullopt},
      {"size over 512 MiB", manifest_json("ploven-lab-agent", "1", "x86_64", sha, "536870913"), "size"},
      {"upper-case checksum", manifest_json("ploven-lab-agent", "1", "x86_64", upper_sha), "checksum"},
      {"short checksum", manifest_json("ploven-lab-agent", "1", "x86_64", sha.substr(1)), "checksum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = verify_update_manifest(c.manifest, signer.sign(c.manifest), keys);
    if (!c.detail) {
      EXPECT_TRUE(checked.has_value()) << update_error_text(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    // Equality covers the detail text as well as the kind of error, so a wrong check firing first
    // would show up here.
    EXPECT_EQ(checked.error(), UpdateError::bad_manifest(*c.detail));
    EXPECT_EQ(update_error_text(checked.error()), "the update's manifest is not valid: " + *c.detail);
  }
}

TEST(UpdateManifest, ReportsTheReadersErrorForASignedManifestThatDoesNotRead) {
  const TestSigner signer;
  const std::vector<std::string> keys = {signer.key_text()};
  struct Case {
    std::string manifest;
    std::string detail;  // the JSON reader's text, with its position
  };
  // Columns count from 1 and point at the last character read. In the second case the repeated
  // key's closing quote is character 18; in the third the string "4" ends at character 143. The
  // first case lacks five fields, and the one reported is the first of them in member order.
  const Case cases[] = {
      {R"({"name":"ploven-lab-agent"})", "missing field `version` at line 1 column 27"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {manifest_json("ploven-lab-agent", "1", "x86_64", std::string(kSha), "\"4\""),
       "invalid type: string \"4\", expected u64 at line 1 column 143"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    auto checked = verify_update_manifest(c.manifest, signer.sign(c.manifest), keys);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), UpdateError::bad_manifest(c.detail));
  }
  // Only white space may follow the manifest.
  const std::string trailing = manifest_json() + " x";
  // The trailing text is signed too, so the refusal has to come from the reader and not from the
  // signature.
  auto checked = verify_update_manifest(trailing, signer.sign(trailing), keys);
  ASSERT_FALSE(checked.has_value());
  EXPECT_TRUE(checked.error().is<UpdateError::BadManifest>());
  // The surrounding white space is part of the signed bytes, so this text needs a signature of its
  // own.
  const std::string spaced = "\n " + manifest_json() + " \r\n";
  EXPECT_TRUE(verify_update_manifest(spaced, signer.sign(spaced), keys).has_value());
}

// Builds the list the way a configured hub would: the built-in key first, the extra one after it.
std::vector<std::string> builtin_release_keys_and(std::string extra) {
  auto keys = builtin_release_keys();
  keys.push_back(std::move(extra));
  return keys;
}

TEST(UpdateManifest, NeedsASignatureByATrustedKey) {
  const TestSigner signer;
  const TestSigner stranger;
  const std::string manifest = manifest_json();
  const std::string signature = signer.sign(manifest);
  const std::string good = signer.key_text();
  // Correct Base64 of 31 bytes, so it decodes and is turned down for its length alone, unlike "not
  // base64!", which does not decode.
  std::string short_key = TestSigner::base64(std::span(signer.public_key).first(31));

  struct Case {
    std::string_view name;
    std::string manifest;
    std::string signature;
    std::vector<std::string> keys;
    bool ok;
  };
  // The second case passes only if the search goes on after the built-in key fails. The white
  // space case ends with a no-break space, so trimming must cover more than ASCII. With "AAAA"
  // appended, decoding stops at the padding and the leftover text causes the refusal. The "AAAA"
  // signature of the last case decodes to 3 bytes, too short for any key to be tried.
  const Case cases[] = {
      {"signed", manifest, signature, {good}, true},
      {"only the second key signed it", manifest, signature, builtin_release_keys_and(good), true},
      {"unusable keys are skipped", manifest, signature, {"not base64!", short_key, " " + good + "\n"}, true},
      {"white space around the signature", manifest, "\t " + signature + "\u00a0\r\n", {good}, true},
      {"no keys", manifest, signature, {}, false},
      {"built-in key only", manifest, signature, builtin_release_keys(), false},
      {"another key", manifest, signature, {stranger.key_text()}, false},
      {"signed by a stranger", manifest, stranger.sign(manifest), {good}, false},
      {"re-formatted by one byte", manifest + " ", signature, {good}, false},
      {"padding missing", manifest, signature.substr(0, signature.size() - 2), {good}, false},
      {"text after the signature", manifest, signature + "AAAA", {good}, false},
      {"not Base64", manifest, "!" + signature, {good}, false},
      {"empty signature", manifest, "", {good}, false},
      // Never parsed: the signature is checked first.
      {"unsigned junk", "not json", "AAAA", {good}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = verify_update_manifest(c.manifest, c.signature, c.keys);
    EXPECT_EQ(checked.has_value(), c.ok);
    // The second condition matters when the EXPECT above has failed: error() must not be called on
    // a result that holds a value.
    if (!c.ok && !checked) {
      EXPECT_EQ(checked.error(), UpdateError::not_signed());
      EXPECT_EQ(update_error_text(checked.error()), "the update is not signed by a PLOVEN release key");
    }
  }
}

TEST(UpdateManifest, RefusesNonCanonicalBase64) {
  const TestSigner signer;
  const std::string manifest = manifest_json();
  std::string signature = signer.sign(manifest);
  // 64 bytes encode to 86 characters and "==": the last character before the
  // padding carries 4 unused bits, which must be zero.
  ASSERT_EQ(signature.size(), 88u);
  // In alphabet order, so a character's position is its 6-bit value.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto index = alphabet.find(signature[85]);
  // The first 85 characters carry 510 of the 512 bits, so the last one holds 2 data bits above 4
  // zero bits. Its value is therefore 0, 16, 32 or 48.
  ASSERT_EQ(index % 16, 0u);
  // Sets the lowest unused bit, turning for example "Q" (16) into "R" (17). A decoder that ignored
  // those bits would get the same 64 bytes and accept the signature.
  signature[85] = alphabet[index + 1];
  const std::vector<std::string> keys = {signer.key_text()};
  EXPECT_EQ(verify_update_manifest(manifest, signature, keys).error(), UpdateError::not_signed());
}

TEST(UpdateManifest, TheBuiltInKeyIsAnEd25519PublicKey) {
  ASSERT_EQ(builtin_release_keys(), std::vector<std::string>{std::string(kReleaseKey)});
  ASSERT_EQ(kReleaseKey.size(), 44u);
  // One byte more than a key needs, so a longer value would show up as a wrong length.
  std::array<unsigned char, 33> key{};
  std::size_t length = 0;
  const char* end = nullptr;
  ASSERT_EQ(sodium_base642bin(key.data(), key.size(), kReleaseKey.data(), kReleaseKey.size(), nullptr, &length, &end,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(length, 32u);
  // Any 32 bytes would pass the length check; this one also requires a valid curve point, which a
  // mistyped constant would probably not be.
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.data()), 1);
}

class PackageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address keeps apart the directories of fixtures that are alive together in one
    // process.
    dir_ = std::filesystem::temp_directory_path() /
           ("trust-update-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  // GoogleTest runs this after a failed assertion as well, so the files go away either way.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(std::string_view name, const std::string& content) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned. Opening it also empties an earlier case's file of the same
    // name.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Computes the digest with libsodium directly rather than through the code under test. The
  // manifest is neither signed nor parsed, since the package checks look only at its size and
  // checksum.
  static Manifest manifest_for(const std::string& content) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // 64 digits and the NUL that sodium_bin2hex writes, which pop_back removes.
    std::string hex(2 * digest.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return Manifest{.name = "ploven-lab-agent",
                    .version = "1",
                    .arch = "x86_64",
                    .sha256 = hex,
                    .size = content.size(),
                    .file = "agent.pkg.tar.zst"};
  }

  std::filesystem::path dir_;
};

TEST_F(PackageFile, MatchesOnlyTheSignedLengthAndDigest) {
  // Larger than one read chunk, so the digest is built in pieces.
  std::string content(3 * 1024 * 1024 + 5, '\0');
  // The pattern repeats every 251 bytes, which does not divide the chunk size, so chunks hashed in
  // the wrong order would change the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  const Manifest manifest = manifest_for(content);
  std::string altered = content;
  // Flips one bit and keeps the length, so only the digest can reveal the change. The shorter and
  // longer cases below fail on length already.
  altered[content.size() / 2] ^= 0x01;

  struct Case {
    std::string_view name;
    std::string content;
    bool ok;
  };
  // Each case is checked from the file, from memory and from memory in pieces.
  const Case cases[] = {
      {"the package", content, true},
      {"one byte shorter", content.substr(0, content.size() - 1), false},
      {"one byte longer", content + "x", false},
      {"one bit changed", altered, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.content.data()),
                                              c.content.size());
    const std::string_view whole = c.content;
    // Uneven cuts of 3 bytes, 1000 bytes and the remainder; together they cover the content once,
    // in order.
    const std::string_view pieces[] = {whole.substr(0, 3), whole.substr(3, 1000), whole.substr(1003)};
    // All three results are computed before the loop body runs, and the file is written as part of
    // the first.
    for (const auto& checked : {check_package_sha256(manifest, write("agent.pkg.tar.zst", c.content)),
                                check_package_sha256(manifest, bytes), check_package_sha256(manifest, pieces)}) {
      EXPECT_EQ(checked.has_value(), c.ok);
      if (!c.ok && !checked) {
        EXPECT_EQ(checked.error(), UpdateError::package_mismatch());
        EXPECT_EQ(update_error_text(checked.error()), "the package file does not match its signed manifest");
      }
    }
  }
  // A file that cannot be opened is reported as a mismatch, with no error kind of its own.
  EXPECT_EQ(check_package_sha256(manifest, dir_ / "missing.pkg.tar.zst").error(), UpdateError::package_mismatch());
}

TEST(PackageName, AllowsOnlyTheSafeCharacters) {
  const std::string longest(128, 'a');
  struct Case {
    std::string name;
    bool ok;
  };
  // The 128 and 129 byte names test the length limit from both sides. "..:" is refused for its
  // colon, not its dots. The last name is given with its length because a plain literal would end
  // at the NUL and become "a".
  const Case cases[] = {
      {"ploven-lab-agent_1.4.2+build.pkg.tar.zst", true},
      {"A", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {"a b", false},
      {"a/b", false},
      {"a\\b", false},
      {"..:", false},
      {"agent\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_package_file_name(c.name), c.ok);
  }
}

TEST(PackageVersion, ReadsEpochSegmentsAndRelease) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view text;
    PackageVersion want;
  };
  // Expected values are listed as epoch, segments, release. 18446744073709551615 is the largest
  // 64-bit value and is kept, while one more reads 0. In "123456789012345678901.7" the overflow
  // costs only its own segment, and the 7 survives. The doubled dot in "1..2_3+4" leaves an empty
  // segment that counts as 0.
  const Case cases[] = {
      {"1.2.3-4.5", {0, {1, 2, 3}, 4}},
      {"1-2-3", {0, {1}, 3}},
      {"a:1.0", {0, {1, 0}, 0}},
      {"+2:0.1", {2, {0, 1}, 0}},
      {"1.0rc1", {0, {1, 0}, 0}},
      {"1.0-beta", {0, {1, 0}, 0}},
      {"123456789012345678901.7", {0, {0, 7}, 0}},
      {"18446744073709551615", {0, {kMax}, 0}},
      {"18446744073709551616", {0, {0}, 0}},
      {"1..2_3+4", {0, {1, 0, 2, 3, 4}, 0}},
      {".", {0, {0, 0}, 0}},
      {"", {0, {0}, 0}},
      {"1:2:3", {1, {2}, 0}},
      {"1.0-+7", {0, {1, 0}, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.want);
  }
}

TEST(PackageVersion, Orders) {
  struct Case {
    std::string_view a;
    std::string_view b;
    int want;  // 1: a is newer, 0: equal, -1: b is newer
  };
  // "1:0" beats "9.9-9" because the epoch is compared before anything else. "1.0rc1" ties with
  // "1.0" since the letters after the digits are ignored, and "a:1.0" ties because an unreadable
  // epoch counts as 0.
  const Case cases[] = {
      {"1.10", "1.9", 1},     {"1.0", "1.0.0", 0},     {"2:0.1", "1.9", 1},    {"1.0-2", "1.0-1", 1},
      {"1.0-1", "1.0", 1},    {"1.0rc1", "1.0", 0},    {"1.0-beta", "1.0", 0}, {"a:1.0", "1.0", 0},
      {"0.1.10", "0.1.9", 1}, {"1.2.3.1", "1.2.3", 1}, {"1:0", "9.9-9", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    // Both directions are tested because a tie and an older version both return false; a tie shows
    // as false twice.
    EXPECT_EQ(version_is_newer(c.a, c.b), c.want == 1);
    EXPECT_EQ(version_is_newer(c.b, c.a), c.want == -1);
  }
}

}  // namespace
}  // namespace lab::security
