#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.hpp"

namespace lab {

// A private folder (files::make_temporary_folder) removed with everything in
// it when the object goes. For tests.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "lab-test") {
    auto made = files::make_temporary_folder(prefix);
    if (!made) throw std::runtime_error("could not make a temporary folder: " + made.error().describe());
    path_ = std::move(*made);
  }
  ~TempFolder() {
    std::error_code ignored;
    // A test may have taken the write bit away to provoke a failure.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace lab
