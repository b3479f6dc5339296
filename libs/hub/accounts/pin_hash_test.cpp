/*
 * Checks PIN hashing against other implementations: libsodium reads a string that make_pin_hash
 * wrote, and verify_pin reads strings that libargon2 computed. Two helpers build those strings,
 * one with libargon2's own encoder and one by hand where associated data is needed. The table test
 * then cuts or swaps parts of them to get strings that must be refused. The last test reads the
 * run counters, which belong to the whole process, so it compares argon2_runs before and after a
 * call instead of expecting a fixed total.
 */
#include "hub/accounts/pin_hash.hpp"

#include <gtest/gtest.h>

#include <argon2.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hub/testing/test_pins.hpp"

namespace lab::hub::accounts {
namespace {

constexpr std::string_view kPin = "river-stone-7";
constexpr std::uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A PHC string made by libargon2 itself, with small parameters.
std::string reference_hash(argon2_type type, std::uint32_t version, std::size_t hash_bytes) {
  std::string encoded(argon2_encodedlen(1, 64, 1, sizeof kSalt, static_cast<std::uint32_t>(hash_bytes), type), '\0');
  // The order is t=1, m=64 KiB, p=1. The raw hash is not wanted, hence the null pointer; the
  // result arrives as encoded text.
  const int rc = argon2_hash(1, 64, 1, kPin.data(), kPin.size(), kSalt, sizeof kSalt, nullptr, hash_bytes,
                             encoded.data(), encoded.size(), type, version);
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  // The buffer has room for the closing null byte. Left in, it would stand between the hash and
  // whatever a test case appends.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

std::string b64(const std::vector<std::uint8_t>& bytes) {
  // This length counts the closing null byte too: the 3 bytes of "lab" need 5, and the cut below
  // leaves the 4 characters bGFi.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// An argon2id v19 string whose parameters carry associated data (and a key
// id when asked), hashed with that data.
std::string hash_with_data(bool with_keyid) {
  // These bytes encode as bGFi, the text the "data left out" case searches for, so the two must
  // change together.
  std::vector<std::uint8_t> data = {'l', 'a', 'b'};
  std::vector<std::uint8_t> out(32);
  std::string pin(kPin);
  std::vector<std::uint8_t> salt(std::begin(kSalt), std::end(kSalt));
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = 32;
  ctx.pwd = reinterpret_cast<std::uint8_t*>(pin.data());
  ctx.pwdlen = static_cast<std::uint32_t>(pin.size());
  ctx.salt = salt.data();
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.ad = data.data();
  ctx.adlen = static_cast<std::uint32_t>(data.size());
  ctx.t_cost = 1;
  ctx.m_cost = 64;
  ctx.lanes = 1;
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  EXPECT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  // The key id is written as text but is not an input of the hash above, so the same hash is right
  // with or without it.
  return "$argon2id$v=19$m=64,t=1,p=1" + std::string(with_keyid ? ",keyid=AAEC" : "") + ",data=" + b64(data) + "$" +
         b64(salt) + "$" + b64(out);
}

std::string without(std::string text, std::string_view part) {
  // `part` must occur in `text`: otherwise find gives npos and erase throws, so a mistyped case
  // cannot pass unnoticed.
  text.erase(text.find(part), part.size());
  return text;
}

TEST(PinHash, NewHashIsArgon2idInPhcFormAndAnIndependentReaderAgrees) {
  // sodium_init gives 1 when the library is already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const std::string& hash = testing::fixture_pin_hash();
  EXPECT_EQ(hash.size(), 97u);
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
  const std::string pin(testing::kFixturePin);
  EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), pin.data(), pin.size()), 0);
  EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "wrong-pin", 9), 0);
  EXPECT_TRUE(verify_pin(testing::kFixturePin, hash));
  EXPECT_FALSE(verify_pin("2468-fixturE", hash));
  EXPECT_NE(make_pin_hash(testing::kFixturePin), hash);  // a new salt each time
}

TEST(PinHash, StoredStrings) {
  struct Case {
    std::string name;
    std::string stored;
    bool right_pin_verifies;
  };
  // The cases below cut this string by position: "$argon2id" is 9 characters and "$argon2id$v=19"
  // is 14. A search for "$" from 20 skips the one before m= and finds the one before the salt, at
  // 27.
  const std::string v19 = reference_hash(Argon2_id, ARGON2_VERSION_13, 32);
  // The refusals have two causes. Most strings break the format or a limit, but "data left out"
  // and the v16 hash without v= parse well and fail because the PIN is hashed again with other
  // inputs.
  const std::vector<Case> cases = {
      {"argon2id v19", v19, true},
      {"argon2i v19", reference_hash(Argon2_i, ARGON2_VERSION_13, 32), true},
      {"argon2d v19", reference_hash(Argon2_d, ARGON2_VERSION_13, 32), true},
      {"argon2i v16", reference_hash(Argon2_i, ARGON2_VERSION_10, 32), true},
      {"argon2id v19 without v=", without(v19, "$v=19"), true},
      {"argon2id v16 without v= reads as v19", without(reference_hash(Argon2_id, ARGON2_VERSION_10, 32), "$v=16"),
       false},
      {"associated data", hash_with_data(false), true},
      {"key id and data", hash_with_data(true), true},
      {"data left out", without(hash_with_data(false), ",data=bGFi"), false},
      {"hash of 10 bytes", reference_hash(Argon2_id, ARGON2_VERSION_13, 10), true},
      {"hash of 64 bytes", reference_hash(Argon2_id, ARGON2_VERSION_13, 64), true},
      {"hash of 9 bytes", reference_hash(Argon2_id, ARGON2_VERSION_13, 9), false},
      {"hash of 65 bytes", reference_hash(Argon2_id, ARGON2_VERSION_13, 65), false},
      {"unknown algorithm", "$argon2x" + v19.substr(9), false},
      {"version 17", "$argon2id$v=17" + v19.substr(14), false},
      {"parameters out of order", "$argon2id$v=19$t=1,m=64,p=1" + v19.substr(v19.find("$", 20)), false},
      {"p missing", "$argon2id$v=19$m=64,t=1" + v19.substr(v19.find("$", 20)), false},
      {"unknown parameter", "$argon2id$v=19$m=64,t=1,p=1,x=1" + v19.substr(v19.find("$", 20)), false},
      {"padded Base64", v19 + "=", false},
      {"a field too many", v19 + "$", false},
      {"empty", "", false},
      {"not PHC", "not a hash", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.stored);
    EXPECT_EQ(verify_pin(kPin, c.stored), c.right_pin_verifies);
    // A wrong PIN must fail for every row, so a reader that accepts whatever it can parse is
    // caught as well.
    EXPECT_FALSE(verify_pin("river-stone-8", c.stored));
  }
}

TEST(PinHash, DummyHashIsMadeOnceAndCountsOneRunPerCheck) {
  const std::string& first = dummy_pin_hash();
  const std::uint64_t dummies = dummy_hash_runs();
  EXPECT_EQ(dummies, 1u);
  EXPECT_TRUE(verify_pin("dummy-code-xyz", first));
  // Read after the dummy hash exists and after the check above, so that neither counts in the
  // difference.
  const std::uint64_t runs = argon2_runs();
  EXPECT_EQ(&dummy_pin_hash(), &first);
  EXPECT_FALSE(verify_pin("some-pin", dummy_pin_hash()));
  EXPECT_EQ(argon2_runs(), runs + 1);  // the check alone, not a new dummy hash
  EXPECT_EQ(dummy_hash_runs(), dummies);
}

}  // namespace
}  // namespace lab::hub::accounts
