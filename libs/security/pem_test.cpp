#include "security/pem.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace lab::security {
namespace {

Bytes sequence_bytes(std::size_t count) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

TEST(PemEncode, WritesSixtyFourCharacterLinesEachEndedByCrLf) {
  const Bytes der = sequence_bytes(100);  // 136 Base64 characters: lines of 64, 64 and 8
  const std::string pem = pem_encode("CERTIFICATE", der);

  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < pem.size()) {
    const std::size_t end = pem.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "every line, the last included, ends with CR LF";
    lines.push_back(pem.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(lines[1].size(), 64U);
  EXPECT_EQ(lines[2].size(), 64U);
  EXPECT_EQ(lines[3], "YGFiYw==");  // bytes 96..99
  EXPECT_EQ(lines[4], "-----END CERTIFICATE-----");
  EXPECT_EQ(pem.find('\n', 0), pem.find("\r\n") + 1) << "no bare LF";
  EXPECT_EQ(cert_der_from_pem(pem).value(), der);
}

TEST(PemEncode, EmptyDerHasOnlyTheTwoTagLines) {
  EXPECT_EQ(pem_encode("PRIVATE KEY", {}), "-----BEGIN PRIVATE KEY-----\r\n-----END PRIVATE KEY-----\r\n");
}

TEST(PemReaders, FindTheWantedLabelOrDescribeTheFault) {
  const Bytes one = {1, 2, 3};
  const Bytes two = {4, 5, 6, 7};
  const std::string key_block = pem_encode("PRIVATE KEY", one);
  const std::string cert_block = pem_encode("CERTIFICATE", two);
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<Bytes> want;
    std::string fault;  // the text of the Pem error when want is none
  };
  const Case cases[] = {
      {"key then certificate", key_block + cert_block, two, ""},
      {"text around the block is ignored", "subject=x\n" + cert_block + "trailer\n", two, ""},
      {"LF line ends", "-----BEGIN CERTIFICATE-----\nBAUGBw==\n-----END CERTIFICATE-----\n", two, ""},
      {"CR line ends", "-----BEGIN CERTIFICATE-----\rBAUGBw==\r-----END CERTIFICATE-----", two, ""},
      {"no certificate block", key_block, std::nullopt, "certificate: no items found"},
      {"empty text", "", std::nullopt, "certificate: no items found"},
      {"unterminated", "-----BEGIN CERTIFICATE-----\r\nBAUGBw==\r\n", std::nullopt, "certificate: missing END tag"},
      {"end label differs", "-----BEGIN CERTIFICATE-----\nBAUGBw==\n-----END X509 CRL-----\n", std::nullopt,
       "certificate: mismatched END tag"},
      {"malformed begin line", "-----BEGIN CERTIFICATE\nBAUGBw==\n-----END CERTIFICATE-----\n", std::nullopt,
       "certificate: malformed BEGIN line"},
      {"bad Base64", "-----BEGIN CERTIFICATE-----\nBAU*Bw==\n-----END CERTIFICATE-----\n", std::nullopt,
       "certificate: invalid Base64"},
      {"missing padding", "-----BEGIN CERTIFICATE-----\nBAUGBw\n-----END CERTIFICATE-----\n", std::nullopt,
       "certificate: invalid Base64"},
      {"stray bits before padding", "-----BEGIN CERTIFICATE-----\nBAUGBx==\n-----END CERTIFICATE-----\n", std::nullopt,
       "certificate: invalid Base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto der = cert_der_from_pem(c.text);
    if (c.want) {
      ASSERT_TRUE(der) << der.error().display();
      EXPECT_EQ(*der, *c.want);
    } else {
      ASSERT_FALSE(der);
      EXPECT_EQ(der.error(), SecurityError::pem(c.fault));
    }
  }
}

TEST(PemReaders, EachReaderHasItsPrefixAndLabel) {
  const Bytes der = {9, 8, 7};
  const std::string csr = pem_encode("CERTIFICATE REQUEST", der);
  EXPECT_EQ(csr_der_from_pem(pem_encode("CERTIFICATE", der) + csr).value(), der);
  EXPECT_EQ(csr_der_from_pem("").error().display(), "certificate request: no items found");
  EXPECT_EQ(key_der_from_pem(csr).error().display(), "private key: no items found");

  struct Case {
    std::string_view label;
    KeyKind kind;
  };
  for (const Case c : {Case{"PRIVATE KEY", KeyKind::pkcs8}, Case{"RSA PRIVATE KEY", KeyKind::pkcs1},
                       Case{"EC PRIVATE KEY", KeyKind::sec1}}) {
    SCOPED_TRACE(c.label);
    const auto key = key_der_from_pem(csr + pem_encode(c.label, der));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind, c.kind);
    EXPECT_EQ(key->der, der);
  }
}

TEST(FirstPemBlock, TakesWhateverComesFirst) {
  const Bytes der = {1};
  const auto block = first_pem_block(pem_encode("EC PRIVATE KEY", der) + pem_encode("CERTIFICATE", {}));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->label, "EC PRIVATE KEY");
  EXPECT_EQ(block->der, der);
  EXPECT_EQ(first_pem_block("not PEM at all").error(), "missing BEGIN tag");
}

}  // namespace
}  // namespace lab::security
