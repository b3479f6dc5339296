#include "security/lab_ca.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/log.hpp"
#include "security/fingerprint.hpp"
#include "security/pki_test_support.hpp"

namespace lab::security {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const ManualClock kPinned(testing::kPinnedMs);

// The ECDSA point of a certificate's key, read through the key rather than
// the SubjectPublicKeyInfo.
Bytes encoded_point(const X509* cert) {
  Bytes point(133);
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_get_octet_string_param(X509_get0_pubkey(cert), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                            point.size(), &length),
            1);
  point.resize(length);
  return point;
}

Bytes first_20_of_sha256(const Bytes& bytes) {
  const auto digest = fingerprint_digest(bytes);
  return Bytes(digest.begin(), digest.begin() + 20);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

bool has_temporary_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".tmp") return true;
  }
  return false;
}

std::string key_pem_of(const LabCa& ca) {
  return pem_encode(kPrivateKeyLabel, ca.issuer.key_pkcs8_der);
}

TEST(LabCa, MadeInAnEmptyFolderThenLoadedAgain) {
  const TempDir tmp;
  const fs::path data = tmp / "data" / "hub";  // parents are made too
  const auto made = open_lab_ca(data, "Computer Lab 1", kPinned);
  ASSERT_TRUE(made) << made.error().display();

  const std::string cert_text = testing::read_file(data / "ca.crt");
  const std::string key_text = testing::read_file(data / "ca.key");
  EXPECT_EQ(cert_text, made->cert_pem);
  EXPECT_TRUE(testing::every_line_ends_with_crlf(cert_text));
  EXPECT_TRUE(testing::every_line_ends_with_crlf(key_text));
  EXPECT_TRUE(key_text.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
  EXPECT_EQ(key_der_from_pem(key_text)->kind, KeyKind::pkcs8);
  EXPECT_EQ(mode_of(data / "ca.key"), 0600U);
  EXPECT_FALSE(has_temporary_files(data));

  const auto loaded = open_lab_ca(data, "Another Name", kPinned);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(fingerprint(loaded->cert_der), fingerprint(made->cert_der));
  EXPECT_EQ(loaded->cert_der, made->cert_der);
  EXPECT_EQ(loaded->issuer.key_id, made->issuer.key_id);
  EXPECT_EQ(loaded->issuer.subject_name_der, made->issuer.subject_name_der);
  EXPECT_EQ(loaded->issuer.key_usage, made->issuer.key_usage);

  // A key whose permissions were widened since is made private again.
  fs::permissions(data / "ca.key", fs::perms(0644));
  ASSERT_TRUE(open_lab_ca(data, "Computer Lab 1", kPinned));
  EXPECT_EQ(mode_of(data / "ca.key"), 0600U);
}

TEST(LabCa, CertificateCarriesTheLabsNameKeyIdentifierAndValidity) {
  const TempDir tmp;
  const auto ca = create_lab_ca("Computer Lab 1", kPinned);
  ASSERT_TRUE(ca) << ca.error().display();
  const auto cert = testing::parse_cert(ca->cert_pem);
  ASSERT_TRUE(cert);

  // commonName first, then organizationName, both UTF8String.
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 2);
  struct Entry {
    int nid;
    std::string_view value;
  };
  for (int i = 0;
       const Entry want : {Entry{NID_commonName, "Computer Lab 1 CA"}, Entry{NID_organizationName, "PLOVEN Lab"}}) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i++);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), want.nid);
    EXPECT_EQ(ASN1_STRING_type(data), V_ASN1_UTF8STRING);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data)),
              want.value);
  }
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  // Serial and key identifier both come from the 65-byte point.
  const Bytes point = encoded_point(cert.get());
  ASSERT_EQ(point.size(), 65U);
  Bytes serial = first_20_of_sha256(point);
  serial[0] &= 0x7f;
  EXPECT_EQ(testing::serial_bytes(cert.get()),
            Bytes(std::find_if(serial.begin(), serial.end(), [](auto b) { return b != 0; }), serial.end()));
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
  ASSERT_NE(ski, nullptr);
  EXPECT_EQ(Bytes(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski)),
            first_20_of_sha256(point));
  EXPECT_EQ(ca->issuer.key_id, first_20_of_sha256(point));

  EXPECT_EQ(testing::extension_names(cert.get()),
            (std::vector<std::string>{"keyUsage", "subjectKeyIdentifier", "basicConstraints"}));
  // The values in DER: keyCertSign and cRLSign; cA TRUE (0xFF) with pathLenConstraint 0.
  const auto extension_value = [&](int nid) {
    const ASN1_OCTET_STRING* data =
        X509_EXTENSION_get_data(X509_get_ext(cert.get(), X509_get_ext_by_NID(cert.get(), nid, -1)));
    return Bytes(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
  };
  EXPECT_EQ(extension_value(NID_key_usage), (Bytes{0x03, 0x02, 0x01, 0x06}));
  EXPECT_EQ(extension_value(NID_basic_constraints), (Bytes{0x30, 0x06, 0x01, 0x01, 0xff, 0x02, 0x01, 0x00}));
  const std::string text = testing::x509_text(tmp, ca->cert_pem);
  for (const std::string_view line :
       {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "Issuer: CN = Computer Lab 1 CA, O = PLOVEN Lab",
        "Not Before: Feb 28 23:30:00 2026 GMT", "Not After : Feb 24 00:30:00 2046 GMT",
        "Subject: CN = Computer Lab 1 CA, O = PLOVEN Lab", "ASN1 OID: prime256v1", "X509v3 Key Usage: critical",
        "Certificate Sign, CRL Sign", "X509v3 Basic Constraints: critical", "CA:TRUE, pathlen:0"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// The common name is a UTF8String of whatever length the lab's name has,
// past the 64 characters that X.520 suggests.
TEST(LabCa, KeepsLongAndNonAsciiLabNames) {
  const TempDir tmp;
  for (const std::string& name :
       {std::string(80, 'L'), std::string("Salle informatique \xc3\xa9t\xc3\xa9 \xe2\x80\x94 2")}) {
    SCOPED_TRACE(name);
    const auto ca = create_lab_ca(name, kPinned);
    ASSERT_TRUE(ca) << ca.error().display();
    const auto cert = testing::parse_cert(ca->cert_pem);
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(X509_get_subject_name(cert.get()), 0));
    EXPECT_EQ(ASN1_STRING_type(cn), V_ASN1_UTF8STRING);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)), ASN1_STRING_length(cn)),
              name + " CA");
    const auto hub = make_hub_server_cert(*ca, kPinned);
    ASSERT_TRUE(hub) << hub.error().display();
    EXPECT_EQ(testing::openssl_verify(tmp, ca->cert_pem, hub->cert_pem, "").status, 0);
  }
}

TEST(LabCa, HubServerCertificatesChainToTheLabCa) {
  const TempDir tmp;
  const auto ca = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
  ASSERT_TRUE(ca);
  const auto first = make_hub_server_cert(*ca, kPinned);
  const auto second = make_hub_server_cert(*ca, kPinned);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->cert_pem, second->cert_pem);
  EXPECT_NE(first->key_pem, second->key_pem);

  for (const HubServerCert* hub : {&*first, &*second}) {
    const auto verified =
        testing::openssl_verify(tmp, ca->cert_pem, hub->cert_pem, "-purpose sslserver -verify_hostname ploven-lab-hub");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_TRUE(testing::every_line_ends_with_crlf(hub->cert_pem));
    EXPECT_TRUE(testing::every_line_ends_with_crlf(hub->key_pem));
    const auto key = key_der_from_pem(hub->key_pem);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->kind, KeyKind::pkcs8);
  }

  const auto cert = testing::parse_cert(first->cert_pem);
  EXPECT_EQ(testing::extension_names(cert.get()),
            (std::vector<std::string>{"authorityKeyIdentifier", "subjectAltName", "keyUsage", "extendedKeyUsage"}));
  const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert.get());
  ASSERT_NE(aki, nullptr);
  EXPECT_EQ(Bytes(ASN1_STRING_get0_data(aki), ASN1_STRING_get0_data(aki) + ASN1_STRING_length(aki)), ca->issuer.key_id);
  Bytes serial = first_20_of_sha256(encoded_point(cert.get()));
  serial[0] &= 0x7f;
  EXPECT_EQ(testing::serial_bytes(cert.get()),
            Bytes(std::find_if(serial.begin(), serial.end(), [](auto b) { return b != 0; }), serial.end()));

  const std::string text = testing::x509_text(tmp, first->cert_pem);
  for (const std::string_view line :
       {"Signature Algorithm: ecdsa-with-SHA256", "Issuer: CN = Computer Lab 1 CA, O = PLOVEN Lab",
        "Subject: CN = ploven-lab-hub\n", "Not Before: Feb 28 23:30:00 2026 GMT",
        "Not After : Apr  2 00:30:00 2027 GMT",
        "X509v3 Subject Alternative Name: \n                DNS:ploven-lab-hub\n",
        "X509v3 Key Usage: critical\n                Digital Signature\n",
        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// A lab CA made by other means, with keys of the other kinds the lab can sign with.
TEST(LabCa, LoadsCaKeysOfEveryKindItSignsWith) {
  struct Case {
    std::string_view name;
    std::string_view new_key;
    std::string_view signature;
  };
  const Case cases[] = {
      {"ECDSA P-384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384 -sha384", "ecdsa-with-SHA384"},
      {"Ed25519", "-newkey ed25519", "ED25519"},
      {"RSA", "-newkey rsa:2048 -sha256", "sha256WithRSAEncryption"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const auto made = testing::run("openssl req -x509 -batch -nodes " + std::string(c.new_key) + " -keyout '" +
                                   (tmp / "ca.key").string() + "' -out '" + (tmp / "ca.crt").string() +
                                   "' -subj '/CN=Other Lab CA/O=PLOVEN Lab' -days 30");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto ca = open_lab_ca(tmp.path(), "unused", kPinned);
    ASSERT_TRUE(ca) << ca.error().display();
    EXPECT_EQ(ca->cert_pem, testing::read_file(tmp / "ca.crt"));

    const auto hub = make_hub_server_cert(*ca, kPinned);
    ASSERT_TRUE(hub) << hub.error().display();
    const auto verified = testing::openssl_verify(tmp, ca->cert_pem, hub->cert_pem, "-verify_hostname ploven-lab-hub");
    EXPECT_EQ(verified.status, 0) << verified.output;
    const std::string text = testing::x509_text(tmp, hub->cert_pem);
    EXPECT_NE(text.find("Signature Algorithm: " + std::string(c.signature)), std::string::npos) << text;
    EXPECT_NE(text.find("Issuer: CN = Other Lab CA, O = PLOVEN Lab"), std::string::npos) << text;

    const std::uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(sign_with_lab_key(*ca, data).error(), SecurityError::pem("the lab CA key cannot sign"));
  }
}

TEST(LabCa, SignsWithTheLabKey) {
  const auto ca = create_lab_ca("Computer Lab 1", kPinned);
  ASSERT_TRUE(ca);
  const std::string report = R"({"lab":"x"})";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(report.data()), report.size());
  const auto signature = sign_with_lab_key(*ca, bytes);
  ASSERT_TRUE(signature);
  EXPECT_NE(*signature, sign_with_lab_key(*ca, bytes).value()) << "a fresh nonce each time";

  const auto cert = testing::parse_cert(ca->cert_pem);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert.get())), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, signature->data(), signature->size(), bytes.data(), bytes.size()), 1);
  EVP_MD_CTX_free(ctx);
}

TEST(LabCa, LoadRefusesWhatItCannotUse) {
  const TempDir tmp;
  const auto ca = create_lab_ca("Computer Lab 1", kPinned);
  const auto other = create_lab_ca("Computer Lab 2", kPinned);
  ASSERT_TRUE(ca && other);
  const std::string key_pem = key_pem_of(*ca);
  testing::write_file(tmp / "pkcs8.key", key_pem);
  const auto sec1 = testing::run("openssl pkey -traditional -in '" + (tmp / "pkcs8.key").string() + "'");
  const auto p521 = testing::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521");
  ASSERT_EQ(sec1.status, 0);
  ASSERT_EQ(p521.status, 0);
  ASSERT_TRUE(sec1.output.starts_with("-----BEGIN EC PRIVATE KEY-----"));
  EXPECT_EQ(key_der_from_pem(sec1.output)->kind, KeyKind::sec1) << "the PEM reader itself takes SEC1";

  // The CA certificate with a second key usage extension.
  const auto doubled = testing::parse_cert(ca->cert_pem);
  X509_add_ext(doubled.get(), X509_get_ext(doubled.get(), X509_get_ext_by_NID(doubled.get(), NID_key_usage, -1)), -1);
  ASSERT_GT(X509_sign(doubled.get(), ca->issuer.key.get(), EVP_sha256()), 0);
  unsigned char* doubled_der = nullptr;
  const int doubled_length = i2d_X509(doubled.get(), &doubled_der);
  const std::string doubled_pem = pem_encode("CERTIFICATE", Bytes(doubled_der, doubled_der + doubled_length));
  OPENSSL_free(doubled_der);

  std::string relabelled = ca->cert_pem;
  for (const auto& [from, to] : {std::pair{"BEGIN CERTIFICATE", "BEGIN X509 CERTIFICATE"},
                                 std::pair{"END CERTIFICATE", "END X509 CERTIFICATE"}}) {
    relabelled.replace(relabelled.find(from), std::string_view(from).size(), to);
  }

  struct Case {
    std::string_view name;
    std::string cert;
    std::string key;
    SecurityError want;
  };
  const Case cases[] = {
      {"key text without PEM", ca->cert_pem, "not a key", SecurityError::cert("PEM error: missing BEGIN tag")},
      {"SEC1 key", ca->cert_pem, sec1.output, SecurityError::cert("Could not parse key pair")},
      {"P-521 key", ca->cert_pem, p521.output, SecurityError::cert("Could not parse key pair")},
      {"certificate text without PEM", "ca.crt", key_pem, SecurityError::cert("Could not parse certificate")},
      {"certificate block holding a key", pem_encode("CERTIFICATE", ca->issuer.key_pkcs8_der), key_pem,
       SecurityError::cert("Could not parse certificate")},
      {"two key usage extensions", doubled_pem, key_pem, SecurityError::cert("Could not parse certificate")},
      {"key of another CA", ca->cert_pem, key_pem_of(*other),
       SecurityError::cert("the lab CA key does not belong to the lab CA certificate")},
      {"no CERTIFICATE label", relabelled, key_pem, SecurityError::pem("certificate: no items found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = load_lab_ca(c.cert, c.key);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.want) << loaded.error().display();
  }
}

TEST(LabCa, ExpiredCaStillLoads) {
  const ManualClock long_ago(631'152'000'000ULL);  // 1990-01-01: 7300 days end in 2009
  const auto ca = create_lab_ca("Computer Lab 1", long_ago);
  ASSERT_TRUE(ca);
  const auto loaded = load_lab_ca(ca->cert_pem, key_pem_of(*ca));
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->cert_der, ca->cert_der);
}

TEST(OpenLabCa, MovesALoneFileAsideAndMakesANewCa) {
  struct Case {
    std::string_view name;
    std::string_view kept;
    std::string_view removed;
    bool earlier_orphan;  // a file of the same orphan name is already there
  };
  for (const Case c : {Case{"only ca.key", "ca.key", "ca.crt", false}, Case{"only ca.crt", "ca.crt", "ca.key", true}}) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    const auto old_ca = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
    ASSERT_TRUE(old_ca);
    const std::string kept_text = testing::read_file(tmp / c.kept);
    fs::remove(tmp / c.removed);
    const std::string orphan = std::string(c.kept) + ".orphaned-20260301T003000Z";
    if (c.earlier_orphan) testing::write_file(tmp / orphan, "earlier");

    const auto new_ca = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
    ASSERT_TRUE(new_ca) << new_ca.error().display();
    EXPECT_NE(fingerprint(new_ca->cert_der), fingerprint(old_ca->cert_der));
    if (c.earlier_orphan) {
      EXPECT_EQ(testing::read_file(tmp / orphan), "earlier");
      EXPECT_EQ(testing::read_file(tmp / (orphan + "-2")), kept_text);
    } else {
      EXPECT_EQ(testing::read_file(tmp / orphan), kept_text);
    }
    const auto reloaded = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->cert_der, new_ca->cert_der);
  }
}

TEST(OpenLabCa, RefusesAKeyOfAnotherCaAndChangesNothing) {
  const TempDir lab_a;
  const TempDir lab_b;
  ASSERT_TRUE(open_lab_ca(lab_a.path(), "A", kPinned));
  ASSERT_TRUE(open_lab_ca(lab_b.path(), "B", kPinned));
  fs::copy_file(lab_b / "ca.key", lab_a / "ca.key", fs::copy_options::overwrite_existing);
  const std::string cert_before = testing::read_file(lab_a / "ca.crt");

  const auto opened = open_lab_ca(lab_a.path(), "A", kPinned);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "certificate error: the lab CA key does not belong to the lab CA certificate");
  EXPECT_EQ(testing::read_file(lab_a / "ca.crt"), cert_before);
  EXPECT_EQ(testing::read_file(lab_a / "ca.key"), testing::read_file(lab_b / "ca.key"));
}

TEST(OpenLabCa, RecoversFromAnInterruptedWrite) {
  const TempDir tmp;
  // Leftovers of a start that stopped half-way, the key one readable by all.
  testing::write_file(tmp / "ca.key.tmp", "-----BEGIN PRIVATE KEY-----\r\nAAAA");
  fs::permissions(tmp / "ca.key.tmp", fs::perms(0644));
  testing::write_file(tmp / "ca.crt.tmp", "partial");
  const auto made = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(mode_of(tmp / "ca.key"), 0600U);
  EXPECT_FALSE(has_temporary_files(tmp.path()));
  EXPECT_EQ(open_lab_ca(tmp.path(), "Computer Lab 1", kPinned)->cert_der, made->cert_der);
}

TEST(OpenLabCa, AFailedWriteLeavesNoHalfFile) {
  struct Case {
    std::string_view name;
    std::string_view blocked;                     // a folder in the way of this temporary file
    std::vector<std::string_view> present_after;  // CA files in place after the failure
  };
  const Case cases[] = {
      {"writing the key", "ca.key.tmp", {}},
      {"writing the certificate", "ca.crt.tmp", {"ca.key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    fs::create_directories(tmp / c.blocked / "inside");
    const auto failed = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<SecurityError::Io>()) << failed.error().display();
    for (const std::string_view file : {"ca.key", "ca.crt"}) {
      const bool want = std::find(c.present_after.begin(), c.present_after.end(), file) != c.present_after.end();
      EXPECT_EQ(fs::exists(tmp / file), want) << file;
    }
    if (fs::exists(tmp / "ca.key")) {
      EXPECT_EQ(mode_of(tmp / "ca.key"), 0600U);
    }

    // The next start, with the obstacle gone, ends with a whole CA.
    fs::remove_all(tmp / c.blocked);
    const auto next = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(open_lab_ca(tmp.path(), "Computer Lab 1", kPinned)->cert_der, next->cert_der);
  }
}

TEST(OpenLabCa, UnreadableFilesAreFileErrors) {
  struct Case {
    std::string_view name;
    std::string_view key_text;
    bool cert_is_folder;
  };
  const std::string not_utf8 = "-----BEGIN PRIVATE KEY-----\r\n\xff\r\n";
  for (const Case c : {Case{"ca.crt is a folder", "key", true}, Case{"ca.key is not UTF-8", not_utf8, false}}) {
    SCOPED_TRACE(c.name);
    const TempDir tmp;
    if (c.cert_is_folder) {
      fs::create_directory(tmp / "ca.crt");
    } else {
      testing::write_file(tmp / "ca.crt", "cert");
    }
    testing::write_file(tmp / "ca.key", c.key_text);
    const auto opened = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is<SecurityError::Io>()) << opened.error().display();
    EXPECT_TRUE(opened.error().display().starts_with("file error: "));
  }
}

// An empty or garbled ca.key beside a good ca.crt: the text names the key
// file, not only the certificate generator.
TEST(OpenLabCa, AKeyFileWithoutAKeyIsNamed) {
  for (const std::string_view key_text : {"", "not a key\r\n", "-----BEGIN PRIVATE KEY-----\r\nAAAA\r\n"}) {
    SCOPED_TRACE(key_text);
    const TempDir tmp;
    ASSERT_TRUE(open_lab_ca(tmp.path(), "Computer Lab 1", kPinned));
    const std::string cert_before = testing::read_file(tmp / "ca.crt");
    testing::write_file(tmp / "ca.key", key_text);

    const auto opened = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
    ASSERT_FALSE(opened);
    ASSERT_TRUE(opened.error().is<SecurityError::Cert>()) << opened.error().display();
    const std::string prefix = "certificate error: PEM error: " + (tmp / "ca.key").string() + ": ";
    EXPECT_TRUE(opened.error().display().starts_with(prefix)) << opened.error().display();
    EXPECT_EQ(testing::read_file(tmp / "ca.crt"), cert_before);
    EXPECT_EQ(testing::read_file(tmp / "ca.key"), key_text);
  }
}

TEST(OpenLabCa, WithoutDataFolderWritesNothing) {
  const TempDir tmp;
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  const auto ca = open_lab_ca(std::nullopt, "Computer Lab 1", kPinned);
  fs::current_path(before);
  ASSERT_TRUE(ca);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(OpenLabCa, LogsNoKeyMaterial) {
  std::vector<std::string> logged;
  log::init(log::Filter{.default_level = log::Level::trace}, false);
  log::set_observer([&](log::Level, std::string_view, std::string_view message) { logged.emplace_back(message); });

  const TempDir tmp;
  testing::write_file(tmp / "ca.crt", "lone certificate");
  const auto ca = open_lab_ca(tmp.path(), "Computer Lab 1", kPinned);
  const auto hub = ca ? make_hub_server_cert(*ca, kPinned) : std::unexpected(SecurityError::pem("no CA"));
  log::set_observer({});
  log::init(log::Filter{}, false);
  ASSERT_TRUE(ca && hub);

  EXPECT_FALSE(logged.empty()) << "the move aside and the new CA are logged";
  // No line of either key's Base64 appears in any message.
  for (const std::string& key_pem : {testing::read_file(tmp / "ca.key"), hub->key_pem}) {
    std::size_t start = key_pem.find("\r\n") + 2;
    for (std::size_t end; (end = key_pem.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = key_pem.substr(start, end - start);
      if (line.starts_with("-----")) continue;
      for (const std::string& message : logged) EXPECT_EQ(message.find(line), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace lab::security
