/*
 * Runs the file output against a real temporary folder: rotation at start, rotation between lines,
 * the fallback when the folder cannot be made, and the filter taken from LAB_LOG. The fixture
 * supplies the paths, and one shared logger writes through whatever outputs the test last set.
 * Logging state is global, so it is reset after each test.
 */
#include "base/log_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/files.hpp"
#include "base/temp_folder.hpp"

namespace lab::log {
namespace {

namespace fs = std::filesystem;

// Logger keeps only a view of its target; a literal outlives it.
const Logger kLog{"lab_base::test"};

std::string content(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : "<missing>";
}

// Puts the plain standard-error output back after each test.
class LogFile : public ::testing::Test {
 protected:
  // Runs before folder_ is destroyed, so the log file is closed while its folder still exists.
  void TearDown() override { init(Filter{}, false); }
  TempFolder folder_;
  FileOutput output(std::uint64_t max_bytes, WhenFull when_full = WhenFull::keep_old) const {
    return FileOutput{.path = folder_ / "logs" / "agent.log",
                      .max_bytes = max_bytes,
                      .when_full = when_full,
                      .old_path = folder_ / "logs" / "agent.old.log"};
  }
};

TEST_F(LogFile, AFullFileIsRotatedAtStartAndASmallerOneAppendedTo) {
  struct Case {
    const char* name;
    std::size_t size;
    WhenFull when_full;
    bool rotated;
  };
  // Rotation needs more than this size: a file of exactly the limit is appended to.
  constexpr std::uint64_t kLimit = 5 * 1024 * 1024;
  const Case cases[] = {{"6 MiB", 6 * 1024 * 1024, WhenFull::keep_old, true},
                        {"4 MiB", 4 * 1024 * 1024, WhenFull::keep_old, false},
                        {"exactly the limit", kLimit, WhenFull::keep_old, false},
                        {"6 MiB, fresh start", 6 * 1024 * 1024, WhenFull::start_fresh, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = output(kLimit, c.when_full);
    fs::create_directories(out.path.parent_path());
    // Clears what an earlier case moved aside, so that the checks on old_path speak for this case
    // alone.
    fs::remove(out.old_path);
    std::ofstream(out.path, std::ios::binary | std::ios::trunc) << std::string(c.size, 'x');
    ASSERT_TRUE(init_outputs(Filter{}, std::nullopt, out));
    kLog.info("started");
    const auto text = content(out.path);
    // Two spaces follow "info": one pads the level to five characters, the other separates it from
    // the target.
    EXPECT_NE(text.find("info  lab_base::test: started\n"), std::string::npos);
    if (c.rotated) {
      // Only the new line is left, 54 bytes with its timestamp.
      EXPECT_LT(text.size(), 200u);
      EXPECT_EQ(fs::exists(out.old_path), c.when_full == WhenFull::keep_old);
      if (c.when_full == WhenFull::keep_old) EXPECT_EQ(fs::file_size(out.old_path), c.size);
    } else {
      EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x'));
      EXPECT_FALSE(fs::exists(out.old_path));
    }
  }
}

TEST_F(LogFile, RotatesWhileRunningBetweenLines) {
  const auto out = output(300);
  ASSERT_TRUE(init_outputs(Filter{}, std::nullopt, out));
  for (int i = 0; i < 40; ++i) kLog.info("line {:02}", i);
  const auto current = content(out.path);
  const auto old = content(out.old_path);
  // The limit plus room for the one line that may cross it.
  EXPECT_LE(current.size(), 300u + 80u);
  // Every line whole, the last one in the fresh file, the one before it in
  // one of the two.
  EXPECT_NE(current.find("line 39\n"), std::string::npos);
  EXPECT_TRUE(current.find("line 38\n") != std::string::npos || old.find("line 38\n") != std::string::npos);
  EXPECT_TRUE(old.ends_with("\n"));
  EXPECT_TRUE(current.ends_with("line 39\n"));
}

TEST_F(LogFile, AFolderThatCannotBeMadeLeavesStandardError) {
  std::ofstream(folder_ / "logs") << "a file where the folder should be";
  EXPECT_FALSE(init_outputs(Filter{}, std::nullopt, output(1000)));
  kLog.info("still logged");  // to standard error; nothing to crash on
  EXPECT_FALSE(fs::exists(folder_ / "logs" / "agent.log"));
}

TEST_F(LogFile, FilterFromTheEnvironment) {
  ::setenv("LAB_LOG", "warn,lab_agent=debug", 1);
  auto filter = filter_from_env();
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->level_for("lab_agent::session"), Level::debug);
  // An unknown level, a valid "info" followed by a directive without a target, and a byte that is
  // not UTF-8. One bad directive refuses the whole text.
  for (const char* bad : {"x=loud", "info,=x", "\xff"}) {
    SCOPED_TRACE(bad);
    ::setenv("LAB_LOG", bad, 1);
    EXPECT_FALSE(filter_from_env().has_value());
  }
  ::unsetenv("LAB_LOG");
  EXPECT_FALSE(filter_from_env().has_value());
}

}  // namespace
}  // namespace lab::log
