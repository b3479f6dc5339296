/*
 * Judges the item at each known place, then restricts it, renames it out of the way or deletes it.
 * check_data_folder settles the data folder first, looking again after each move aside, and only
 * then passes the other places to protect_item in list order. Both rely on inspect_item, whose
 * verdict carries either the reason move_aside needs or the open item to restrict. No state is
 * kept between calls; the stamp and the notes are passed along. The first failure ends the check,
 * and the notes gathered until then are not returned.
 */
#include "agent/pc/data_folder.hpp"

#include <fmt/format.h>

namespace lab::agent::pc {
namespace {

using platform::ItemType;

// Twice moved aside (or twice found already there while making it), the
// data folder is looked at once more; untrusted again, something keeps
// making it and the check gives up.
constexpr int kDataFolderAttempts = 2;
// "-2" up to this suffix before a move aside gives up: the folder would
// have to hold that many items moved aside in the same millisecond.
constexpr int kLastSuffix = 1000;

// The advice points at string literals, so copies of the view stay valid for the whole run.
struct KindRule {
  ItemType type;
  std::string_view advice;
};

KindRule rule_of(DataItemKind kind) {
  switch (kind) {
    case DataItemKind::data_folder: return {ItemType::folder, "Join this PC to the lab again."};
    case DataItemKind::settings_file: return {ItemType::file, "The defaults apply until setup runs again."};
    case DataItemKind::settings_draft: return {ItemType::file, ""};
    case DataItemKind::state_folder:
      return {ItemType::folder,
              "Its lab key may have been read: remove this PC in PLOVEN Lab and join it again with a new code."};
    case DataItemKind::logs_folder: return {ItemType::folder, ""};
    case DataItemKind::log_file: return {ItemType::file, ""};
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new kind gets no rule.
  return {ItemType::file, ""};
}

KnownPlace place(DataItemKind kind, std::filesystem::path path) {
  const auto rule = rule_of(kind);
  return KnownPlace{.kind = kind, .path = std::move(path), .type = rule.type, .advice = rule.advice};
}

// Carries no item: whatever inspect_item had open is closed when it returns, before move_aside
// renames the path.
ItemVerdict untrusted(std::string reason) {
  return ItemVerdict{.kind = ItemVerdict::Kind::untrusted, .reason = std::move(reason), .item = nullptr};
}

// A note without advice ends with the new path and its full stop.
std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

std::vector<KnownPlace> known_places(const platform::AgentPaths& paths) {
  auto draft = paths.config_file;
  // Appends to the file name itself; joining with "/" would name an item inside "agent.toml".
  draft += ".new";
  return {
      place(DataItemKind::data_folder, paths.data_dir),
      place(DataItemKind::settings_draft, std::move(draft)),
      place(DataItemKind::settings_file, paths.config_file),
      place(DataItemKind::state_folder, paths.state_dir),
      place(DataItemKind::logs_folder, paths.log_dir),
      place(DataItemKind::log_file, paths.log_dir / "agent.log"),
      place(DataItemKind::log_file, paths.log_dir / "agent.old.log"),
  };
}

Result<ItemVerdict> inspect_item(platform::FileSecurity& security, const std::filesystem::path& path,
                                 ItemType expected) {
  auto opened = security.open(path);
  if (!opened) return untrusted("it cannot be changed: " + opened.error().describe());
  // No error and no item means nothing is there, which is what a default verdict says.
  if (!*opened) return ItemVerdict{};
  auto item = std::move(*opened);

  auto type = item->type();
  if (!type) return untrusted("it cannot be read: " + type.error().describe());
  // Tested before the type comparison, so that a link is reported as a link whatever type was
  // expected.
  if (*type == ItemType::link) return untrusted("it is a link");
  // A named pipe, a socket or a device is never what the agent keeps there.
  if (*type != expected) {
    return untrusted(expected == ItemType::folder ? "it is a file, not a folder" : "it is a folder, not a file");
  }

  auto owner = item->owner();
  if (!owner) return untrusted("its owner cannot be read: " + owner.error().describe());
  auto trusted = security.trusts(*owner);
  if (!trusted) {
    return fail(trusted.error().code(), fmt::format("could not tell whether the owner of {} is an administrator: {}",
                                                    path.string(), trusted.error().describe()));
  }
  if (!*trusted) return untrusted("another account made it");
  // The item is handed over still open, so restrict_access works on the very item judged here and
  // does not look the path up a second time.
  return ItemVerdict{.kind = ItemVerdict::Kind::trusted, .reason = {}, .item = std::move(item)};
}

Result<std::string> move_aside(platform::FileSecurity& security, const KnownPlace& place, std::string_view reason,
                               std::uint64_t stamp) {
  const auto first = fmt::format("{}.untrusted-{}", place.path.filename().string(), stamp);
  // The move itself finds out whether a name is taken, so there is no gap between a check and the
  // rename. With stamp 7, "agent.toml" tries "agent.toml.untrusted-7", then
  // "agent.toml.untrusted-7-2", and so on.
  for (int suffix = 1;; ++suffix) {
    const auto moved_to = place.path.parent_path() / (suffix == 1 ? first : fmt::format("{}-{}", first, suffix));
    auto moved = security.move_without_replacing(place.path, moved_to);
    if (moved) {
      const auto note = fmt::format("{} was not made by setup or the PLOVEN Lab service ({}): moved to {}. {}",
                                    place.path.string(), reason, moved_to.string(), place.advice);
      return trim_end(note);
    }
    // Only a taken name is worth another suffix; any other error would likely repeat for each one.
    // When the last suffix is taken as well, already_exists is what the caller gets.
    if (moved.error().code() != Errc::already_exists || suffix == kLastSuffix) {
      return fail(moved.error().code(), fmt::format("{} ({}) cannot be moved aside: {}", place.path.string(), reason,
                                                    moved.error().describe()));
    }
  }
}

Result<> protect_item(platform::FileSecurity& security, const KnownPlace& place, std::uint64_t stamp,
                      std::vector<std::string>& notes) {
  LAB_TRY(auto verdict, inspect_item(security, place.path, place.type));
  switch (verdict.kind) {
    case ItemVerdict::Kind::missing: return {};
    case ItemVerdict::Kind::untrusted: {
      LAB_TRY(auto note, move_aside(security, place, verdict.reason, stamp));
      notes.push_back(std::move(note));
      return {};
    }
    case ItemVerdict::Kind::trusted: break;
  }
  if (place.kind == DataItemKind::settings_draft) {
    // A draft setup left behind is never read; the next setup writes a
    // fresh one.
    verdict.item.reset();
    // The item is closed just above, since an open handle can block a deletion on some systems.
    return security.remove_file(place.path);
  }
  return verdict.item->restrict_access(place.type);
}

Result<std::vector<std::string>> check_data_folder(platform::FileSecurity& security,
                                                   const std::vector<KnownPlace>& places, const Clock& clock) {
  LAB_VERIFY(!places.empty() && places.front().kind == DataItemKind::data_folder);
  const std::uint64_t stamp = clock.wall_ms();
  std::vector<std::string> notes;
  const auto& folder = places.front();

  // Attempts 0 and 1 may move the folder aside and look again; attempt 2 is the last look. Losing
  // the race to make the folder uses up attempts from the same counter.
  for (int attempts = 0;; ++attempts) {
    LAB_TRY(auto verdict, inspect_item(security, folder.path, folder.type));
    if (verdict.kind == ItemVerdict::Kind::trusted) {
      LAB_CHECK(verdict.item->restrict_access(folder.type));
      break;
    }
    if (verdict.kind == ItemVerdict::Kind::missing) {
      auto made = security.make_folder(folder.path);
      if (made) break;
      // Made by someone else meanwhile: look at what is there now.
      if (made.error().code() == Errc::already_exists && attempts < kDataFolderAttempts) continue;
      return std::unexpected(std::move(made).error());
    }
    // Stands after the trusted and missing branches, so the third look can still succeed.
    if (attempts == kDataFolderAttempts) {
      return fail(Errc::security, fmt::format("{} keeps changing ({})", folder.path.string(), verdict.reason));
    }
    LAB_TRY(auto note, move_aside(security, folder, verdict.reason, stamp));
    notes.push_back(std::move(note));
  }

  // The data folder at index 0 is settled by now. If it was moved aside, the state folder inside
  // went with it and is simply found missing here.
  for (std::size_t at = 1; at < places.size(); ++at) LAB_CHECK(protect_item(security, places[at], stamp, notes));
  return notes;
}

}  // namespace lab::agent::pc
