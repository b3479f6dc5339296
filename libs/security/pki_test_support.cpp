#include "security/pki_test_support.hpp"

#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace lab::security::testing {

namespace fs = std::filesystem;

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string x509_text(const TempDir& dir, std::string_view cert_pem) {
  const fs::path file = dir / "shown.crt";
  write_file(file, cert_pem);
  return run("openssl x509 -noout -text -in '" + file.string() + "'").output;
}

CommandResult openssl_verify(const TempDir& dir, std::string_view ca_pem, std::string_view cert_pem,
                             std::string_view extra_options) {
  const fs::path ca = dir / "verify-ca.crt";
  const fs::path cert = dir / "verify-leaf.crt";
  write_file(ca, ca_pem);
  write_file(cert, cert_pem);
  return run("openssl verify -CAfile '" + ca.string() + "' " + std::string(extra_options) + " '" + cert.string() + "'");
}

void X509Free::operator()(X509* x) const {
  X509_free(x);
}

X509Ptr parse_cert(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

namespace {
std::vector<std::uint8_t> pubkey_der(const X509_PUBKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(key, &der);
  if (length <= 0) return {};
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}
}  // namespace

std::vector<std::uint8_t> spki_der_of_cert(const X509* cert) {
  return pubkey_der(X509_get_X509_PUBKEY(cert));
}

std::vector<std::uint8_t> spki_der_of_request(std::string_view csr_pem) {
  BIO* bio = BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size()));
  X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (request == nullptr) return {};
  auto der = pubkey_der(X509_REQ_get_X509_PUBKEY(request));
  X509_REQ_free(request);
  return der;
}

std::string request_signature_name(std::string_view csr_pem) {
  BIO* bio = BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size()));
  X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (request == nullptr) return {};
  std::string name = OBJ_nid2sn(X509_REQ_get_signature_nid(request));
  X509_REQ_free(request);
  return name;
}

std::vector<std::uint8_t> serial_bytes(const X509* cert) {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, out.data());
  BN_free(number);
  return out;
}

std::vector<std::string> extension_names(const X509* cert) {
  std::vector<std::string> names;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(cert, i)));
    names.emplace_back(nid == NID_undef ? "?" : OBJ_nid2sn(nid));
  }
  return names;
}

bool every_line_ends_with_crlf(std::string_view text) {
  if (!text.ends_with("\r\n")) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

std::size_t find_after(std::string_view haystack, std::string_view needle, std::size_t from) {
  if (from == std::string_view::npos) return std::string_view::npos;
  return haystack.find(needle, from);
}

}  // namespace lab::security::testing
