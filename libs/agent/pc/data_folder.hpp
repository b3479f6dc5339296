#pragma once

// The protection of the agent's folders, run at every elevated start and by
// `secure-data` before the agent reads anything there. It makes the data
// folder the system's and the administrators' only, moves aside whatever
// another account made in the agent's known places (or a link, or a file
// where a folder belongs, or the reverse), restricts everything it keeps
// again, and returns one note per item moved aside, for the caller to log
// as a warning. Blocking; it runs before the agent's own tasks start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "platform/agent_paths.hpp"
#include "platform/file_security.hpp"

namespace lab::agent::pc {

enum class DataItemKind : std::uint8_t {
  data_folder,
  settings_file,
  settings_draft,
  state_folder,
  logs_folder,
  log_file
};

// One place the check knows: what must be there and the advice its note
// ends with (empty for none).
struct KnownPlace {
  DataItemKind kind;
  std::filesystem::path path;
  platform::ItemType type;  // folder or file
  std::string_view advice;
};

// The places of `paths`, the data folder first, then in the order the check
// protects them: "agent.toml.new", "agent.toml", the state folder, the logs
// folder, "agent.log" and "agent.old.log". Items inside the state folder
// and anything else are not looked at.
std::vector<KnownPlace> known_places(const platform::AgentPaths& paths);

// What inspecting one item found.
struct ItemVerdict {
  enum class Kind : std::uint8_t { missing, trusted, untrusted };
  Kind kind = Kind::missing;
  std::string reason;                        // untrusted: why it must be moved aside
  std::unique_ptr<platform::OpenItem> item;  // trusted: the item, still open
};

// Opens the item at `path` as itself and judges it: missing, trusted (the
// expected type, not a link, owned by an account the file security
// trusts), or untrusted with its reason ("it cannot be changed: {}", "it
// cannot be read: {}", "it is a link", "it is a file, not a folder", "it is
// a folder, not a file", "its owner cannot be read: {}", "another account
// made it"). Anything that is not a folder counts as a file. Fails with
// "could not tell whether the owner of {} is an administrator: {}" when
// the owner's membership cannot be told: nothing may be moved aside for a
// passing fault of the account database.
[[nodiscard]] Result<ItemVerdict> inspect_item(platform::FileSecurity& security, const std::filesystem::path& path,
                                               platform::ItemType expected);

// Renames the item of `place` to "<name>.untrusted-<stamp>" in the same
// folder, or, when that name is taken, to the first free of "-2", "-3", ...
// after it (nothing is ever replaced), and gives the note "{} was not made
// by setup or the PLOVEN Lab service ({}): moved to {}. {}" (the old path,
// the reason, the new path, the advice; no blank at the end). Fails with
// "{} ({}) cannot be moved aside: {}", of the rename's kind.
[[nodiscard]] Result<std::string> move_aside(platform::FileSecurity& security, const KnownPlace& place,
                                             std::string_view reason, std::uint64_t stamp);

// Inspects the item of `place` and keeps it restricted: a missing item is
// left missing, an untrusted one moved aside (its note appended to
// `notes`), a trusted settings draft deleted, any other trusted item
// restricted again. The first failure is returned.
[[nodiscard]] Result<> protect_item(platform::FileSecurity& security, const KnownPlace& place, std::uint64_t stamp,
                                    std::vector<std::string>& notes);

// The whole check over `places` (known_places' order, the data folder
// first). The data folder is made when missing and moved aside at most
// twice; still untrusted at the third look, it fails with "{} keeps
// changing ({})". Every item moved aside in one check carries the same
// stamp, `clock`'s time in milliseconds at the start. Returns the notes in
// the order the items were moved aside, or the first failure.
[[nodiscard]] Result<std::vector<std::string>> check_data_folder(platform::FileSecurity& security,
                                                                 const std::vector<KnownPlace>& places,
                                                                 const Clock& clock);

}  // namespace lab::agent::pc
