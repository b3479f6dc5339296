#pragma once

// Helpers for the lab PKI's tests: temporary folders, the openssl command
// line, files and certificate parsing.

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_folder.hpp"

namespace lab::security::testing {

// 2026-03-01 00:30:00.250 UTC, the moment the tests make certificates at.
inline constexpr std::uint64_t kPinnedMs = 1'772'325'000'250ULL;

// A folder made with mkdtemp and removed with everything in it.
using TempDir = lab::TempFolder;

struct CommandResult {
  int status = -1;     // the exit status; -1 when the command did not end normally
  std::string output;  // stdout and stderr together
};

// Runs a shell command line (the tests build it only from fixed words and
// TempDir paths).
CommandResult run(const std::string& command);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// `openssl x509 -noout -text` of a PEM certificate text.
std::string x509_text(const TempDir& dir, std::string_view cert_pem);

// `openssl verify -CAfile <ca> <extra> <cert>`; true when it says OK.
CommandResult openssl_verify(const TempDir& dir, std::string_view ca_pem, std::string_view cert_pem,
                             std::string_view extra_options);

struct X509Free {
  void operator()(X509* x) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
X509Ptr parse_cert(std::string_view pem);

// The DER of a certificate's or request's SubjectPublicKeyInfo.
std::vector<std::uint8_t> spki_der_of_cert(const X509* cert);
std::vector<std::uint8_t> spki_der_of_request(std::string_view csr_pem);

// The short name of a request's signature algorithm ("ecdsa-with-SHA256").
std::string request_signature_name(std::string_view csr_pem);

// The serial number's magnitude bytes, most significant first.
std::vector<std::uint8_t> serial_bytes(const X509* cert);

// The extension short names in certificate order ("authorityKeyIdentifier").
std::vector<std::string> extension_names(const X509* cert);

// True when every line ends with CR LF, the last included.
bool every_line_ends_with_crlf(std::string_view text);

// The position of `needle` in `haystack` at or after `from`; npos when absent.
std::size_t find_after(std::string_view haystack, std::string_view needle, std::size_t from);

}  // namespace lab::security::testing
