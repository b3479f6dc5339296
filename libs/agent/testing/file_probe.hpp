#pragma once

// What a test reads of a file the agent made or guarded: its lstat (a
// failure is a test failure) and its text.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/files.hpp"

namespace lab::agent::testing {

inline struct stat status_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

inline std::string read_text(const std::filesystem::path& path) {
  auto content = files::read_file(path);
  return content ? *content : "<unreadable>";
}

}  // namespace lab::agent::testing
