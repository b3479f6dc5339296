#pragma once

// The PC's lab credentials in its state folder (the lab CA, the PC's
// certificate and its private key, one PEM file each), the remembered hub
// address, and the two TLS client configurations the agent builds.
// Every function blocks on the disk; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "security/security_error.hpp"
#include "security/tls.hpp"

namespace lab::agent::core {

inline constexpr std::string_view kCaFile = "lab-ca.crt";
inline constexpr std::string_view kCertFile = "agent.crt";
inline constexpr std::string_view kKeyFile = "agent.key";
// The set a save replaced, kept beside each file under this suffix.
inline constexpr std::string_view kPreviousSuffix = ".prev";

// The three texts, exactly as received and issued.
struct LabCredentials {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 ECDSA P-256 as the agent writes it

  bool operator==(const LabCredentials&) const = default;
};

// The credentials in `state_dir`: none when any of the three files is
// missing (the PC is not paired); an Io error when one cannot be read (the
// first in the order CA, certificate, key). When the three do not belong
// together (the key is not the certificate's, or the certificate is not
// the CA's) and the set the last save replaced does, that set is given,
// with a warning: a save cut short after any of its renames reads as the
// whole old set or the whole new one.
[[nodiscard]] security::SecurityResult<std::optional<LabCredentials>> load_credentials(
    const std::filesystem::path& state_dir);

// Saves the three texts: the state folder is made (with its parents), the
// three temporary files ("<name>.tmp", the key's owner-only from its first
// byte) are written and flushed, the replaced files are kept as the
// previous set, then key, certificate and CA are renamed into place and the
// folder is flushed. An Io error ends it at once.
[[nodiscard]] security::SecurityResult<> save_credentials(const std::filesystem::path& state_dir,
                                                          const LabCredentials& credentials);

// Deletes the three files and the previous set; a file already gone counts
// as deleted; any other failure ends it with that Io error.
[[nodiscard]] security::SecurityResult<> forget_credentials(const std::filesystem::path& state_dir);

// Deletes one file; the deletion's error otherwise (a missing file too).
[[nodiscard]] std::expected<void, std::error_code> remove_file_at(std::filesystem::path path);

// The hub link's configuration: trusts the lab CA alone and presents the
// PC's certificate and key (see security::agent_client_tls_config).
[[nodiscard]] security::SecurityResult<security::TlsContext> agent_tls_config(const LabCredentials& credentials);

// The pairing configuration: any server certificate, no client certificate
// (see security::pairing_tls_config).
[[nodiscard]] security::SecurityResult<security::TlsContext> pairing_tls_config();

// The remembered hub address: the trimmed text of "last-hub" in the state
// folder when it is an IP socket address ("a.b.c.d:port", "[v6]:port");
// none otherwise, also when the file is missing or unreadable.
std::optional<std::string> load_last_hub(const std::filesystem::path& state_dir);

// Writes `address` as the whole of "last-hub"; a failure is only logged (at
// debug, target lab_agent).
void save_last_hub(const std::filesystem::path& state_dir, std::string_view address);

}  // namespace lab::agent::core
