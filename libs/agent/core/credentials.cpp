/*
 * Keeps three PEM files in a state folder so that a save cut short between renames still reads as
 * one whole set. A save writes temporary files, links the live ones under the previous suffix,
 * then renames the new ones into place; a load checks that the live three belong together and
 * turns to the linked set when they do not. The same folder holds the last hub address, whose form
 * is checked when it is read, not when it is written.
 */
#include "agent/core/credentials.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <boost/asio/ip/address.hpp>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/socket_address.hpp"
#include "base/text.hpp"
#include "security/tls.hpp"

namespace lab::agent::core {
namespace {

namespace fs = std::filesystem;

const log::Logger kLog{"lab_agent"};

constexpr std::string_view kLastHubFile = "last-hub";
constexpr std::string_view kTemporarySuffix = ".tmp";

struct Paths {
  fs::path ca, cert, key;
};

// An empty suffix gives the live files; ".tmp" gives agent.key.tmp and ".prev" gives
// agent.key.prev. The sets share one folder because rename and hard links do not work across file
// systems.
Paths paths_in(const fs::path& folder, std::string_view suffix = {}) {
  auto at = [&](std::string_view name) { return folder / (std::string(name) + std::string(suffix)); };
  return Paths{.ca = at(kCaFile), .cert = at(kCertFile), .key = at(kKeyFile)};
}

security::SecurityError io_error(const files::FileError& error) {
  return security::SecurityError::io(error.code);
}

// A folder under the name counts as there too, so the read that follows reports the error instead
// of the set passing as missing.
bool file_there(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The three files' texts; none when one is missing; the first read error.
security::SecurityResult<std::optional<LabCredentials>> read_set(const Paths& paths) {
  // Checked before anything is read, so a missing file gives none even when another of the three
  // could not be read.
  if (!file_there(paths.ca) || !file_there(paths.cert) || !file_there(paths.key))
    return std::optional<LabCredentials>();
  LabCredentials read;
  // The pairs hold pointers into `paths` and `read`; their order decides which error is reported
  // when several files fail.
  for (auto [path, text] : {std::pair{&paths.ca, &read.ca_pem}, std::pair{&paths.cert, &read.cert_pem},
                            std::pair{&paths.key, &read.key_pem}}) {
    auto content = files::read_file(*path);
    if (!content) return std::unexpected(io_error(content.error()));
    if (!text::is_valid_utf8(*content)) {
      return std::unexpected(security::SecurityError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    }
    *text = std::move(*content);
  }
  return std::optional<LabCredentials>(std::move(read));
}

// True when the key is the certificate's and the certificate is signed by
// the CA's key.
bool belong_together(const LabCredentials& set) {
  return security::credentials_belong_together(set.ca_pem, set.cert_pem, set.key_pem);
}

// Keeps a hard link to `path` under `previous`, replacing an older one.
files::FileResult<> keep_previous(const fs::path& path, const fs::path& previous) {
  // link() fails when the new name exists, so the older link goes first. ENOENT is normal in both
  // calls: here no earlier set was kept, below there is no live file yet, as on a first save.
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(files::FileError{std::error_code(errno, std::generic_category()), previous});
  }
  // A link, not a rename, leaves the live name in place, so the current set stays loadable until
  // the new files replace it.
  if (::link(path.c_str(), previous.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(files::FileError{std::error_code(errno, std::generic_category()), previous});
  }
  return {};
}

files::FileResult<> rename_file(const fs::path& from, const fs::path& to) {
  // rename() replaces an existing target in one step, so a reader finds the old file or the new
  // one, not a gap.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(files::FileError{std::error_code(errno, std::generic_category()), to});
  }
  return {};
}

// Deletes a file; one already gone counts as deleted.
security::SecurityResult<> delete_if_there(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(security::SecurityError::io(std::error_code(errno, std::generic_category())));
  }
  return {};
}

}  // namespace

security::SecurityResult<std::optional<LabCredentials>> load_credentials(const fs::path& state_dir) {
  auto current = read_set(paths_in(state_dir));
  // A read error, a missing file and a matching set are returned as they are. The previous set is
  // looked at just for a complete live set whose parts do not match, so a leftover ".prev" set
  // does not make an unpaired PC look paired.
  if (!current || !*current || belong_together(**current)) return current;
  auto previous = read_set(paths_in(state_dir, kPreviousSuffix));
  if (previous && *previous && belong_together(**previous)) {
    kLog.warn("the lab credentials in {} do not belong together; using the set saved before them", state_dir.string());
    return previous;
  }
  return current;
}

security::SecurityResult<> save_credentials(const fs::path& state_dir, const LabCredentials& credentials) {
  std::error_code made;
  fs::create_directories(state_dir, made);
  if (made) return std::unexpected(security::SecurityError::io(made));
  const Paths final_paths = paths_in(state_dir);
  const Paths temporary = paths_in(state_dir, kTemporarySuffix);
  const Paths previous = paths_in(state_dir, kPreviousSuffix);

  // Written in full and flushed before any of them replaces a file.
  const std::array writes = {
      std::tuple{&temporary.ca, std::string_view(credentials.ca_pem), files::kReadableByAll},
      std::tuple{&temporary.cert, std::string_view(credentials.cert_pem), files::kReadableByAll},
      std::tuple{&temporary.key, std::string_view(credentials.key_pem), files::kOwnerOnly},
  };
  // A failure in this loop leaves the live files and the previous set as they were.
  for (const auto& [path, text, mode] : writes) {
    if (auto written = files::write_new_file(*path, text, mode); !written)
      return std::unexpected(io_error(written.error()));
  }
  // The three links come before the first rename; a link made after its file's rename would keep
  // the new text as the previous one.
  for (auto [path, kept] : {std::pair{&final_paths.key, &previous.key}, std::pair{&final_paths.cert, &previous.cert},
                            std::pair{&final_paths.ca, &previous.ca}}) {
    if (auto linked = keep_previous(*path, *kept); !linked) return std::unexpected(io_error(linked.error()));
  }
  // Key first: until the certificate follows, the set does not belong
  // together and reads as the previous one.
  for (auto [from, to] : {std::pair{&temporary.key, &final_paths.key}, std::pair{&temporary.cert, &final_paths.cert},
                          std::pair{&temporary.ca, &final_paths.ca}}) {
    // With a new CA, the new key beside the old certificate does not match, nor does the new
    // certificate beside the old CA, so both states load the previous set. With an unchanged CA
    // the set already matches once the certificate is in place.
    if (auto renamed = rename_file(*from, *to); !renamed) return std::unexpected(io_error(renamed.error()));
  }
  // Renames change the folder's entries, not the files' contents, so the folder needs its own
  // flush for them to last through a power loss.
  if (auto synced = files::sync_folder(state_dir); !synced) return std::unexpected(io_error(synced.error()));
  return {};
}

security::SecurityResult<> forget_credentials(const fs::path& state_dir) {
  // The live set goes first: once one of its files is gone, load_credentials gives none without
  // looking at the previous set, even if a later deletion fails.
  for (const Paths& set : {paths_in(state_dir), paths_in(state_dir, kPreviousSuffix)}) {
    for (const fs::path* path : {&set.ca, &set.cert, &set.key}) {
      if (auto deleted = delete_if_there(*path); !deleted) return deleted;
    }
  }
  return {};
}

std::expected<void, std::error_code> remove_file_at(fs::path path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

security::SecurityResult<security::TlsContext> agent_tls_config(const LabCredentials& credentials) {
  return security::agent_client_tls_config(credentials.ca_pem, credentials.cert_pem, credentials.key_pem);
}

security::SecurityResult<security::TlsContext> pairing_tls_config() {
  return security::pairing_tls_config();
}

std::optional<std::string> load_last_hub(const fs::path& state_dir) {
  auto content = files::read_file(state_dir / kLastHubFile);
  if (!content) return std::nullopt;
  const std::string address(text::trim_ascii(*content));
  const auto parts = SocketAddress::parse(address);
  if (!parts) return std::nullopt;
  boost::system::error_code bad;
  // Fails for a host name, since make_address parses literals and does no lookup; the error_code
  // overload reports that without throwing.
  const auto ip = boost::asio::ip::make_address(parts->host, bad);
  if (bad || ip.is_v4() == address.starts_with('[')) return std::nullopt;
  return address;
}

void save_last_hub(const fs::path& state_dir, std::string_view address) {
  if (auto saved = files::replace_file(state_dir / kLastHubFile, address, files::kReadableByAll); !saved) {
    kLog.debug("could not remember the hub address: {}", saved.error().describe());
  }
}

}  // namespace lab::agent::core
