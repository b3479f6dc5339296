#include "security/pc_cert.hpp"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/fingerprint.hpp"
#include "security/pki_test_support.hpp"

namespace lab::security {
namespace {

using testing::TempDir;

const ManualClock kPinned(testing::kPinnedMs);

class PcCert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    auto ca = open_lab_ca(dir_->path(), "Computer Lab 1", kPinned);
    ASSERT_TRUE(ca) << ca.error().display();
    ca_ = new LabCa(std::move(*ca));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }

  // A request made by `openssl req` with `options` (the key options and any
  // -addext); the subject asks for a name the certificate will not carry.
  static std::string request(const std::string& options) {
    static int counter = 0;
    const auto path = *dir_ / ("request-" + std::to_string(++counter) + ".csr");
    const auto made = testing::run("openssl req -new -batch " + options + " -subj '/CN=some-other-name' -out '" +
                                   path.string() + "'");
    EXPECT_EQ(made.status, 0) << made.output;
    return testing::read_file(path);
  }
  // Options for a new key written to `name`.key in the test folder.
  static std::string new_key(const std::string& name, const std::string& key_options) {
    return key_options + " -nodes -keyout '" + (*dir_ / (name + ".key")).string() + "'";
  }
  static std::string existing_key(const std::string& name) {
    return "-key '" + (*dir_ / (name + ".key")).string() + "'";
  }

  static TempDir* dir_;
  static LabCa* ca_;
};
TempDir* PcCert::dir_ = nullptr;
LabCa* PcCert::ca_ = nullptr;

Bytes serial_for_key_bits(const X509* cert) {
  const unsigned char* bits = nullptr;
  int length = 0;
  X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, X509_get_X509_PUBKEY(cert));
  const auto digest = fingerprint_digest(std::span(bits, static_cast<std::size_t>(length)));
  Bytes serial(digest.begin(), digest.begin() + 20);
  serial[0] &= 0x7f;
  serial.erase(serial.begin(), std::find_if(serial.begin(), serial.end(), [](auto b) { return b != 0; }));
  return serial;
}

TEST_F(PcCert, IssuesForRequestsOfEveryAllowedKind) {
  const std::string compressed_key = (*dir_ / "compressed.key").string();
  const auto compressed =
      testing::run("openssl ecparam -name prime256v1 -genkey -noout | openssl ec -conv_form compressed -out '" +
                   compressed_key + "'");
  ASSERT_EQ(compressed.status, 0) << compressed.output;
  struct Case {
    std::string name;
    std::string key_options;
    std::string_view request_signature;  // the request's signature algorithm
    std::string_view key_algorithm;      // as openssl x509 -text shows it
  };
  const Case cases[] = {
      {"ecdsa-p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -sha256", "ecdsa-with-SHA256", "id-ecPublicKey"},
      {"ecdsa-p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384", "ecdsa-with-SHA384", "id-ecPublicKey"},
      // openssl req signs with SHA-256 unless told otherwise, whatever the curve.
      {"ecdsa-p384, default digest", "-newkey ec -pkeyopt ec_paramgen_curve:P-384", "ecdsa-with-SHA256",
       "id-ecPublicKey"},
      {"ecdsa-p256 with SHA-384", "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -sha384", "ecdsa-with-SHA384",
       "id-ecPublicKey"},
      {"rsa-2048", "-newkey rsa:2048 -sha256", "RSA-SHA256", "rsaEncryption"},
      {"rsa-2048 with SHA-512", "-newkey rsa:2048 -sha512", "RSA-SHA512", "rsaEncryption"},
      {"ed25519", "-newkey ed25519", "ED25519", "ED25519"},
      {"ecdsa-p256, compressed point", existing_key("compressed") + " -sha256", "ecdsa-with-SHA256", "id-ecPublicKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string csr =
        request(c.key_options.starts_with("-key ") ? c.key_options : new_key(c.name, c.key_options));
    EXPECT_EQ(testing::request_signature_name(csr), c.request_signature);
    const auto issued = issue_pc_cert(*ca_, csr, "d1", kPinned);
    ASSERT_TRUE(issued) << issued.error().display();
    EXPECT_TRUE(testing::every_line_ends_with_crlf(*issued));
    EXPECT_TRUE(issued->starts_with("-----BEGIN CERTIFICATE-----\r\n"));

    const auto verified = testing::openssl_verify(*dir_, ca_->cert_pem, *issued, "-purpose sslclient");
    EXPECT_EQ(verified.status, 0) << verified.output;

    const auto cert = testing::parse_cert(*issued);
    ASSERT_TRUE(cert);
    EXPECT_EQ(testing::spki_der_of_cert(cert.get()), testing::spki_der_of_request(csr)) << "the key as requested";
    EXPECT_EQ(testing::serial_bytes(cert.get()), serial_for_key_bits(cert.get()));
    EXPECT_EQ(testing::extension_names(cert.get()),
              (std::vector<std::string>{"authorityKeyIdentifier", "keyUsage", "extendedKeyUsage"}));
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0))), V_ASN1_UTF8STRING);
    const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert.get());
    ASSERT_NE(aki, nullptr);
    EXPECT_EQ(Bytes(ASN1_STRING_get0_data(aki), ASN1_STRING_get0_data(aki) + ASN1_STRING_length(aki)),
              ca_->issuer.key_id);

    const std::string text = testing::x509_text(*dir_, *issued);
    for (const std::string& line :
         {std::string("Public Key Algorithm: ") + std::string(c.key_algorithm),
          std::string("Signature Algorithm: ecdsa-with-SHA256"),
          std::string("Issuer: CN = Computer Lab 1 CA, O = PLOVEN Lab"), std::string("Subject: CN = d1\n"),
          std::string("Not Before: Feb 28 23:30:00 2026 GMT"), std::string("Not After : Mar  1 00:30:00 2027 GMT"),
          std::string("X509v3 Key Usage: critical\n                Digital Signature\n"),
          std::string("X509v3 Extended Key Usage: \n                TLS Web Client Authentication\n")}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
}

TEST_F(PcCert, DropsEverythingTheRequestAskedForBeyondItsKey) {
  const std::string csr = request(new_key("asks-much", "-newkey ec -pkeyopt ec_paramgen_curve:P-256") +
                                  " -addext 'subjectAltName=DNS:pc.example.org' -addext 'keyUsage=keyCertSign'"
                                  " -addext 'basicConstraints=critical,CA:TRUE' -addext 'extendedKeyUsage=serverAuth'");
  const auto issued = issue_pc_cert(*ca_, csr, "d1", kPinned);
  ASSERT_TRUE(issued) << issued.error().display();
  const auto cert = testing::parse_cert(*issued);
  EXPECT_EQ(testing::extension_names(cert.get()),
            (std::vector<std::string>{"authorityKeyIdentifier", "keyUsage", "extendedKeyUsage"}));
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<std::uint32_t>(XKU_SSL_CLIENT));
  const std::string text = testing::x509_text(*dir_, *issued);
  EXPECT_NE(text.find("Subject: CN = d1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("pc.example.org"), std::string::npos) << text;
}

// A copy of a request whose outer signature algorithm is `oid`.
std::string with_signature_oid(std::string_view csr_pem, const char* oid) {
  BIO* bio = BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size()));
  X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  const X509_ALGOR* algorithm = nullptr;
  X509_REQ_get0_signature(req, nullptr, &algorithm);
  X509_ALGOR_set0(const_cast<X509_ALGOR*>(algorithm), OBJ_txt2obj(oid, 1), V_ASN1_UNDEF, nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_X509_REQ(req, &der);
  std::string pem = pem_encode(kCertificateRequestLabel, Bytes(der, der + length));
  OPENSSL_free(der);
  X509_REQ_free(req);
  return pem;
}

std::string with_last_byte_flipped(std::string_view csr_pem) {
  Bytes der = csr_der_from_pem(csr_pem).value();
  der.back() ^= 0x01;
  return pem_encode(kCertificateRequestLabel, der);
}

TEST_F(PcCert, RefusesRequestsItCannotHonour) {
  const std::string p256 = new_key("refused-p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256");
  const std::string good = request(p256 + " -sha256");
  const std::string rsa = request(new_key("refused-rsa", "-newkey rsa:2048 -sha256"));
  struct Case {
    std::string_view name;
    std::string csr;
    std::string_view text;
  };
  const Case cases[] = {
      {"no PEM block", "", "Could not parse certificate signing request"},
      {"not a request", pem_encode(kCertificateRequestLabel, Bytes{0x30, 0x03, 0x02, 0x01, 0x01}),
       "Could not parse certificate signing request"},
      {"a certificate block first", ca_->cert_pem + good, "Could not parse certificate signing request"},
      {"signature algorithm arc over 64 bits", with_signature_oid(good, "1.2.840.10045.4.3.18446744073709551616"),
       "Could not parse certificate signing request"},
      {"altered signature", with_last_byte_flipped(good), "Invalid CSR signature"},
      {"RSA with SHA-1", request(new_key("refused-sha1", "-newkey rsa:2048 -sha1")),
       "The requested signature algorithm is not supported"},
      {"RSA-PSS", request(new_key("refused-pss", "-newkey rsa:2048 -sha256 -sigopt rsa_padding_mode:pss")),
       "The requested signature algorithm is not supported"},
      // A key of another family than the signature algorithm's.
      {"RSA key behind ecdsa-with-SHA256", with_signature_oid(rsa, "1.2.840.10045.4.3.2"), "Invalid CSR signature"},
      {"EC key behind Ed25519", with_signature_oid(good, "1.3.101.112"), "Invalid CSR signature"},
      // The key of the right curve, but written with the curve's parameters
      // in place of its name.
      {"P-256 key with explicit parameters",
       request(new_key("refused-explicit",
                       "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:explicit -sha256")),
       "The requested signature algorithm is not supported"},
      {"subject key identifier requested", request(existing_key("refused-p256") + " -addext subjectKeyIdentifier=hash"),
       "Unsupported extension requested in CSR"},
      {"registered-id alternative name", request(existing_key("refused-p256") + " -addext subjectAltName=RID:1.2.3.4"),
       "Invalid subject alternative name type"},
  };
  ASSERT_TRUE(issue_pc_cert(*ca_, good, "d1", kPinned)) << "the unaltered request is fine";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto issued = issue_pc_cert(*ca_, c.csr, "d1", kPinned);
    ASSERT_FALSE(issued);
    EXPECT_EQ(issued.error().display(), "certificate error: " + std::string(c.text));
  }
}

TEST_F(PcCert, OneKeyGivesOneSerialAtAnyTime) {
  const std::string first = request(new_key("same", "-newkey ec -pkeyopt ec_paramgen_curve:P-256"));
  const std::string second = request(existing_key("same") + " -addext subjectAltName=DNS:pc.example.org");
  const ManualClock a_day_later(testing::kPinnedMs + 86'400'000);
  const auto cert_first = testing::parse_cert(issue_pc_cert(*ca_, first, "d1", kPinned).value());
  const auto cert_second = testing::parse_cert(issue_pc_cert(*ca_, second, "d1", a_day_later).value());
  EXPECT_EQ(testing::serial_bytes(cert_first.get()), testing::serial_bytes(cert_second.get()));
  EXPECT_NE(ASN1_TIME_compare(X509_get0_notBefore(cert_first.get()), X509_get0_notBefore(cert_second.get())), 0);
  EXPECT_NE(ASN1_TIME_compare(X509_get0_notAfter(cert_first.get()), X509_get0_notAfter(cert_second.get())), 0);
}

}  // namespace
}  // namespace lab::security
