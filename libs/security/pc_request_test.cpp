#include "security/pc_request.hpp"

#include <gtest/gtest.h>

#include "security/lab_ca.hpp"
#include "security/pc_cert.hpp"
#include "security/pem.hpp"
#include "security/pki_test_support.hpp"
#include "security/tls.hpp"

namespace lab::security {
namespace {

TEST(PcRequest, MakesAKeyAndARequestTheLabCaSigns) {
  auto made = new_key_and_request("PC-01");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_TRUE(made->key_pem.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
  EXPECT_TRUE(testing::every_line_ends_with_crlf(made->key_pem));
  EXPECT_TRUE(testing::every_line_ends_with_crlf(made->csr_pem));
  EXPECT_EQ(testing::request_signature_name(made->csr_pem), "ecdsa-with-SHA256");

  testing::TempDir dir;
  const ManualClock clock(testing::kPinnedMs);
  auto ca = open_lab_ca(dir.path(), "Computer Lab 1", clock);
  ASSERT_TRUE(ca) << ca.error().display();
  auto cert = issue_pc_cert(*ca, made->csr_pem, "PC-01");
  ASSERT_TRUE(cert) << cert.error().display();
  // The request's subject is the device id alone, and the key suits the
  // certificate issued for the request.
  const auto text = testing::run("printf '%s' '" + made->csr_pem + "' | openssl req -noout -subject");
  EXPECT_EQ(text.output, "subject=CN = PC-01\n");
  auto tls = agent_client_tls_config(ca->cert_pem, *cert, made->key_pem);
  EXPECT_TRUE(tls) << tls.error().display();
}

TEST(PcRequest, EveryCallMakesANewKey) {
  auto first = new_key_and_request("PC-01");
  auto second = new_key_and_request("PC-01");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->key_pem, second->key_pem);
  EXPECT_NE(testing::spki_der_of_request(first->csr_pem), testing::spki_der_of_request(second->csr_pem));
}

}  // namespace
}  // namespace lab::security
