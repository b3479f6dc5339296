#include "platform/known_folders.hpp"

#include <glib.h>

namespace lab::platform {
namespace {

std::optional<std::filesystem::path> named(const char* folder) {
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

// GLib reads user-dirs.dirs once per process and caches the answer.
class XdgFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> documents() const override {
    return named(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
  }
  std::optional<std::filesystem::path> home() const override { return named(g_get_home_dir()); }
};

}  // namespace

std::shared_ptr<KnownFolders> system_known_folders() {
  return std::make_shared<XdgFolders>();
}

}  // namespace lab::platform
