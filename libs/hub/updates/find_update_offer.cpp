/*
 * Turns the contents of the updates folder into at most one offer. Each manifest goes through
 * reading, signature check and package hash check, and the highest version that passes them is
 * kept. The result replaces the held offer even when nothing was found, so the offer follows the
 * folder from scan to scan. Trust is settled in two steps: the release and extra keys together
 * decide acceptance, then the release key alone decides `ploven`.
 */
#include "hub/updates/find_update_offer.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "security/update.hpp"

namespace lab::hub::updates {
namespace {

namespace fs = std::filesystem;

const log::Logger kLog{"lab_hub::updates"};

constexpr std::string_view kManifestSuffix = ".manifest.json";

// The whole file as text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  // An empty file sets the fail bit on `bytes`, not on `file`, so it reads as empty text and not
  // as unreadable.
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  std::string text = std::move(bytes).str();
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Each scan builds a new object, so offers are compared by content; a changed signature alone
// makes a different offer.
bool same_offer(const core::OfferedUpdate& a, const core::OfferedUpdate& b) {
  return a.manifest == b.manifest && a.manifest_text == b.manifest_text && a.signature == b.signature &&
         a.package == b.package && a.ploven == b.ploven;
}

// The update of one manifest in the folder, none (with its warning) when it
// does not pass every check.
std::optional<core::OfferedUpdate> read_update(const fs::path& folder, const std::string& manifest_name,
                                               const std::vector<std::string>& trusted) {
  const fs::path manifest_path = folder / manifest_name;
  auto manifest_text = read_text(manifest_path);
  // Appends to a copy of the path without a separator: "agent.manifest.json" becomes
  // "agent.manifest.json.sig".
  auto signature = read_text(fs::path(manifest_path) += ".sig");
  if (!manifest_text || !signature) {
    kLog.warn("update not offered: manifest or signature unreadable file={}", manifest_name);
    return std::nullopt;
  }
  auto manifest = security::verify_update_manifest(*manifest_text, *signature, trusted);
  if (!manifest) {
    kLog.warn("update not offered: {} file={}", security::update_error_text(manifest.error()), manifest_name);
    return std::nullopt;
  }
  // The manifest's checks allow only a bare file name, so the package is
  // always inside the folder.
  fs::path package = folder / manifest->file;
  if (!security::check_package_sha256(*manifest, package)) {
    kLog.warn("update not offered: package missing or not the signed one file={}", manifest->file);
    return std::nullopt;
  }
  return core::OfferedUpdate{.manifest = std::move(*manifest),
                             .manifest_text = std::move(*manifest_text),
                             .signature = std::string(text::trim_white_space(*signature)),
                             .package = std::move(package),
                             .ploven = false};
}

std::optional<core::OfferedUpdate> scan(const fs::path& folder, const UpdateKeys& keys) {
  std::vector<std::string> trusted{keys.release};
  trusted.insert(trusted.end(), keys.extra.begin(), keys.extra.end());
  const std::vector<std::string> release_only{keys.release};

  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  // A folder that cannot be opened gives no offer and no warning.
  if (ec) return std::nullopt;
  std::optional<core::OfferedUpdate> candidate;
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.ends_with(kManifestSuffix)) continue;
    auto update = read_update(folder, name, trusted);
    if (!update) continue;
    // Only a strictly newer version replaces the candidate: 0.1.10 replaces 0.1.9, while a second
    // 0.1.10 is dropped.
    if (candidate && !security::version_is_newer(update->manifest.version, candidate->manifest.version)) continue;
    // The first check accepted any trusted key, so it cannot tell which one signed; checking again
    // with the release key alone does.
    update->ploven =
        security::verify_update_manifest(update->manifest_text, update->signature, release_only).has_value();
    candidate = std::move(update);
  }
  return candidate;
}

}  // namespace

std::shared_ptr<const core::OfferedUpdate> find_update_offer(core::UpdateOffer& offer,
                                                             const std::optional<fs::path>& folder,
                                                             const UpdateKeys& keys) {
  std::shared_ptr<const core::OfferedUpdate> found;
  if (folder) {
    if (auto update = scan(*folder, keys)) found = std::make_shared<const core::OfferedUpdate>(std::move(*update));
  }
  // Runs for a null result too, which is how removed files clear the offer.
  auto held = offer.replace(found);
  if (found && (!held || !same_offer(*held, *found))) {
    kLog.info("student-PC update on offer version={}", found->manifest.version);
  }
  return found;
}

}  // namespace lab::hub::updates
