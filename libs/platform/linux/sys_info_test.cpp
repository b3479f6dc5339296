#include "platform/sys_info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "base/temp_folder.hpp"

namespace lab::platform {
namespace {

class SysInfoTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  TempFolder root_;
  std::unique_ptr<SysInfo> info_ = make_sys_info(root_.path());
};

TEST_F(SysInfoTest, CpuUseIsTheBusyShareBetweenTwoSamples) {
  write("proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\nintr 5\n");
  EXPECT_EQ(info_->refresh().cpu_percent, 0.0F);  // the first sample
  // 300 more ticks busy (user 200, system 50, irq 50), 100 more idle and
  // iowait: 75 %. Guest time is in user already and is not counted twice.
  write("proc/stat", "cpu  300 0 150 750 150 50 0 0 40 0\n");
  EXPECT_FLOAT_EQ(info_->refresh().cpu_percent, 75.0F);
  // Counters that did not move, or went back, give 0 rather than NaN.
  EXPECT_EQ(info_->refresh().cpu_percent, 0.0F);
  write("proc/stat", "cpu  1 0 1 1 1 0 0 0 0 0\n");
  EXPECT_EQ(info_->refresh().cpu_percent, 0.0F);
}

TEST_F(SysInfoTest, UnreadableFiguresAreZeroAndNeverNotFinite) {
  struct Case {
    const char* name;
    const char* stat;
    const char* meminfo;
  };
  const Case cases[] = {
      {"missing files", nullptr, nullptr},
      {"no cpu line", "intr 1 2 3\n", "MemFree: 10 kB\n"},
      {"words for numbers", "cpu  a b c d\n", "MemTotal: lots kB\nMemAvailable: 10 kB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "proc");
    if (c.stat) write("proc/stat", c.stat);
    if (c.meminfo) write("proc/meminfo", c.meminfo);
    for (int k = 0; k < 2; ++k) {
      auto figures = info_->refresh();
      EXPECT_TRUE(std::isfinite(figures.cpu_percent));
      EXPECT_EQ(figures.cpu_percent, 0.0F);
      EXPECT_EQ(figures.memory_total, 0u);
    }
  }
}

TEST_F(SysInfoTest, MemoryInBytesAndTheKernelRelease) {
  write("proc/meminfo", "MemTotal:       16303428 kB\nMemFree:         1000 kB\nMemAvailable:    8151714 kB\n");
  write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  auto figures = info_->refresh();
  EXPECT_EQ(figures.memory_total, 16303428ULL * 1024);
  EXPECT_EQ(figures.memory_available, 8151714ULL * 1024);
  EXPECT_EQ(info_->kernel_release(), "6.1.0-18-amd64");
  std::filesystem::remove(root_ / "proc/sys/kernel/osrelease");
  EXPECT_EQ(info_->kernel_release(), std::nullopt);
}

}  // namespace
}  // namespace lab::platform
