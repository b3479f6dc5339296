/*
 * Plays both sides of the pairing exchange in one process and checks that the keys, contexts and
 * tags agree when the codes do and differ otherwise. The exchange tests start two sides, cross
 * their messages and then compare or use the resulting keys. The context and the tag are also
 * rebuilt byte by byte and hashed with OpenSSL, so their layout is checked apart from the
 * libsodium code that produces them. The tag tests start from fixed keys and need no exchange.
 */
#include "security/pairing.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>

namespace lab::security {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Either result may hold an error, so a test asserts success before it reads the keys. The
// messages are kept because finishing consumes the states.
struct Exchange {
  Result<PairingKeys, SecurityError> hub;
  Result<PairingKeys, SecurityError> agent;
  PakeMessage hub_message;
  PakeMessage agent_message;
};

// Runs both sides in the order pairing does: the agent starts, the hub
// starts and finishes with the agent's message, the agent finishes.
Exchange run_exchange(std::string_view agent_code, std::string_view hub_code) {
  auto agent = pake_start(agent_code);
  auto hub = pake_start(hub_code);
  // Both starts come before either finish, since each finish needs the other side's message. The
  // move wipes only the state; the message beside it is a separate copy and stays readable for the
  // return below.
  auto hub_keys = pake_finish(std::move(hub.state), agent.message);
  auto agent_keys = pake_finish(std::move(agent.state), hub.message);
  // The fields go hub first, while the parameters take the agent's code first.
  return {std::move(hub_keys), std::move(agent_keys), hub.message, agent.message};
}

std::string pake_text(const Result<PairingKeys, SecurityError>& r) {
  if (r) return "ok";
  return r.error().display();
}

TEST(Pake, SameCodeGivesEqualKeysAndContexts) {
  auto run = run_exchange("123456", "123456");
  ASSERT_TRUE(run.hub.has_value()) << pake_text(run.hub);
  ASSERT_TRUE(run.agent.has_value()) << pake_text(run.agent);
  EXPECT_EQ(run.hub->key, run.agent->key);
  EXPECT_EQ(run.hub->context, run.agent->context);
  EXPECT_EQ(run.hub_message[0], 0x53);
  // Each start draws its own random scalar, so even equal codes give different messages.
  EXPECT_NE(run.hub_message, run.agent_message);

  // Each side confirms what the other tags.
  const auto ca = bytes("lab CA certificate bytes");
  const auto tag = pairing_tag(*run.hub, kCaCertificateLabel, ca);
  EXPECT_TRUE(check_pairing_tag(*run.agent, kCaCertificateLabel, ca, tag).has_value());
}

TEST(Pake, ContextIsTheDigestOfBothMessagesInByteOrder) {
  auto run = run_exchange("000000", "000000");
  ASSERT_TRUE(run.hub.has_value());
  // Array comparison is bytewise from the front, the same order the transcript uses. Byte 0 is
  // 0x53 in both, so the group element decides.
  const PakeMessage& lo = std::min(run.hub_message, run.agent_message);
  const PakeMessage& hi = std::max(run.hub_message, run.agent_message);
  std::vector<std::uint8_t> input;
  for (const PakeMessage* m : {&lo, &hi}) {
    // The length 33 as a 64-bit big-endian number, written out by hand.
    const std::uint8_t length[8] = {0, 0, 0, 0, 0, 0, 0, 33};
    input.insert(input.end(), std::begin(length), std::end(length));
    input.insert(input.end(), m->begin(), m->end());
  }
  // Two prefixes and two messages: 2 * (8 + 33) = 82.
  ASSERT_EQ(input.size(), 82u);
  std::array<std::uint8_t, 32> want{};
  SHA256(input.data(), input.size(), want.data());
  EXPECT_EQ(run.hub->context, want);
  EXPECT_EQ(run.agent->context, want);
}

TEST(Pake, WrongCodeFailsTheFirstTagCheck) {
  // "123456 " differs from "123456" only by a space: the code is taken as typed.
  for (std::string_view agent_code : {"654321", "123457", "123456 "}) {
    SCOPED_TRACE(agent_code);
    auto run = run_exchange(agent_code, "123456");
    // Finishing succeeds on both sides even with unequal codes, because neither side can see the
    // mismatch in the peer's message. It shows only in the derived keys, and so in the first tag
    // check. The contexts would still agree here, as they cover just the two messages.
    ASSERT_TRUE(run.hub.has_value());
    ASSERT_TRUE(run.agent.has_value());
    EXPECT_NE(run.hub->key, run.agent->key);
    const auto ca = bytes("lab CA certificate bytes");
    const auto tag = pairing_tag(*run.hub, kCaCertificateLabel, ca);
    auto checked = check_pairing_tag(*run.agent, kCaCertificateLabel, ca, tag);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().is<SecurityError::WrongCode>());
    EXPECT_EQ(checked.error().display(), "pairing code did not match");
  }
}

TEST(Pake, TwoRunsWithOneCodeDiffer) {
  auto first = run_exchange("424242", "424242");
  auto second = run_exchange("424242", "424242");
  ASSERT_TRUE(first.hub && second.hub);
  EXPECT_NE(first.hub->key, second.hub->key);
  EXPECT_NE(first.hub->context, second.hub->context);
  const auto payload = bytes("issued certificate");
  const auto tag = pairing_tag(*first.hub, kIssuedCertificateLabel, payload);
  // The code is the same, but fresh scalars give each run its own key and context, so a tag from
  // one run does not pass in another.
  EXPECT_FALSE(check_pairing_tag(*second.agent, kIssuedCertificateLabel, payload, tag).has_value());
}

TEST(Pake, RefusesMalformedPeerMessages) {
  const PakeMessage good = pake_start("123456").message;
  // Cuts or zero-pads a good message to the size, then sets its side byte. At 33 bytes the point
  // stays valid, so a refusal can come only from the side byte.
  auto with = [&](std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> m(good.begin(), good.end());
    m.resize(size, 0);
    if (!m.empty()) m[0] = first;
    return m;
  };
  // Without the sign bit the 32 bytes read as y = 2^255 - 1, above p = 2^255 - 19.
  std::vector<std::uint8_t> non_canonical(33, 0xff);  // y ≥ p does not decode
  non_canonical[0] = 0x53;
  std::vector<std::uint8_t> identity(33, 0);  // the neutral element, small order
  identity[0] = 0x53;
  identity[1] = 0x01;
  std::vector<std::uint8_t> order_two(33, 0);  // (0, -1) has order 2
  order_two[0] = 0x53;
  // y = -1 is p - 1 = 2^255 - 20, little-endian: 0xec, thirty bytes of 0xff, then 0x7f with the
  // sign bit clear.
  order_two[1] = 0xec;
  std::fill(order_two.begin() + 2, order_two.end() - 1, 0xff);
  order_two[32] = 0x7f;

  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> message;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, "WrongLength"},
      {"32 bytes", with(32, 0x53), "WrongLength"},
      {"34 bytes", with(34, 0x53), "WrongLength"},
      {"side A", with(33, 0x41), "BadSide"},
      {"side B", with(33, 0x42), "BadSide"},
      {"not a point", non_canonical, "CorruptMessage"},
      {"identity", identity, "CorruptMessage"},
      {"small order", order_two, "CorruptMessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh state, since finishing uses it up.
    auto keys = pake_finish(pake_start("123456").state, c.message);
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error(), SecurityError::pake(c.want));
    EXPECT_EQ(keys.error().display(), "pairing failed: " + c.want);
  }
}

TEST(Pake, MovedFromStateCannotFinish) {
  auto agent = pake_start("123456");
  auto hub = pake_start("123456");
  PakeState kept = std::move(hub.state);
  auto keys = pake_finish(std::move(hub.state), agent.message);  // NOLINT: use after move on purpose
  ASSERT_FALSE(keys.has_value());
  EXPECT_EQ(keys.error(), SecurityError::pake("CorruptMessage"));
  // The same peer message works with the state that was kept, so the failure above came from the
  // wiped scalars and not from the message.
  EXPECT_TRUE(pake_finish(std::move(kept), agent.message).has_value());
}

// The key runs 0x00 to 0x1f and the context 0xa0 to 0xbf. The ranges do not overlap, so swapping
// the two would change the tag.
PairingKeys fixed_keys() {
  PairingKeys keys;
  for (std::size_t i = 0; i < 32; ++i) {
    keys.key[i] = static_cast<std::uint8_t>(i);
    keys.context[i] = static_cast<std::uint8_t>(0xa0 + i);
  }
  return keys;
}

TEST(PairingTag, IsHmacOverLabelZeroContextAndPayloadDigest) {
  const PairingKeys keys = fixed_keys();
  const auto payload = bytes("certificate request DER");
  // The HMAC input is 25 label bytes, the zero, 32 context bytes and the 32-byte payload digest,
  // 90 in all.
  std::vector<std::uint8_t> input(kRequestLabel.begin(), kRequestLabel.end());
  input.push_back(0);
  input.insert(input.end(), keys.context.begin(), keys.context.end());
  std::array<std::uint8_t, 32> digest{};
  SHA256(payload.data(), payload.size(), digest.data());
  input.insert(input.end(), digest.begin(), digest.end());
  PairingTag want{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), keys.key.data(), 32, input.data(), input.size(), want.data(), &length);
  ASSERT_EQ(length, 32u);

  EXPECT_EQ(pairing_tag(keys, kRequestLabel, payload), want);
  EXPECT_EQ(pairing_tag_mac(keys, kRequestLabel, payload).finish(), want);
}

TEST(PairingTag, CheckRefusesOtherLabelsLengthsAndBits) {
  const PairingKeys keys = fixed_keys();
  const auto payload = bytes("the lab CA");
  const PairingTag tag = pairing_tag(keys, kCaCertificateLabel, payload);
  std::vector<std::uint8_t> flipped(tag.begin(), tag.end());
  flipped[31] ^= 0x01;
  // The first 32 bytes are the correct tag, so only the length check can refuse this one.
  std::vector<std::uint8_t> longer(tag.begin(), tag.end());
  longer.push_back(0);

  struct Case {
    std::string_view name;
    std::string_view label;
    std::vector<std::uint8_t> tag;
    bool ok;
  };
  const Case cases[] = {
      {"same label", kCaCertificateLabel, {tag.begin(), tag.end()}, true},
      {"other label", kIssuedCertificateLabel, {tag.begin(), tag.end()}, false},
      {"31 bytes", kCaCertificateLabel, {tag.begin(), tag.end() - 1}, false},
      {"33 bytes", kCaCertificateLabel, longer, false},
      {"last bit", kCaCertificateLabel, flipped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_pairing_tag(keys, c.label, payload, c.tag);
    EXPECT_EQ(checked.has_value(), c.ok);
    if (!c.ok) {
      // A wrong length and a wrong value give the same error.
      EXPECT_EQ(checked.error(), SecurityError::wrong_code());
    }
  }
}

TEST(CsrTag, NeedsRequestAndTagUnderTheRequestLabel) {
  const PairingKeys keys = fixed_keys();
  const auto csr = bytes("DER of a certificate request");
  const PairingTag good = pairing_tag(keys, kRequestLabel, csr);
  // A genuine tag over the same request under the same keys; only the label differs.
  const PairingTag other_label = pairing_tag(keys, kCaCertificateLabel, csr);
  using Bytes = std::optional<std::vector<std::uint8_t>>;

  struct Case {
    std::string_view name;
    Bytes csr;
    Bytes tag;
    bool want;
  };
  const Case cases[] = {
      {"match", csr, Bytes(std::in_place, good.begin(), good.end()), true},
      {"no request", std::nullopt, Bytes(std::in_place, good.begin(), good.end()), false},
      {"no tag", csr, std::nullopt, false},
      {"other label", csr, Bytes(std::in_place, other_label.begin(), other_label.end()), false},
      {"short tag", csr, Bytes(std::in_place, good.begin(), good.end() - 1), false},
      {"other request", bytes("another request"), Bytes(std::in_place, good.begin(), good.end()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_csr_tag(c.csr, c.tag, keys), c.want);
  }
}

}  // namespace
}  // namespace lab::security
