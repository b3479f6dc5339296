// The real seatwarden keeps its folders to root: `secure-data` moves aside
// what another account made there before anything is written, and a PC
// joined to the real tutorbay keeps its state folder root's only. Both need
// root, as CI has.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "agent/testing/file_probe.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/seatwarden_process.hpp"
#include "paired_pc.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
namespace pr = protocol;
using namespace std::chrono_literals;

using agent::testing::read_text;
using agent::testing::status_of;

// The one entry of `folder` whose name starts with `prefix`; empty when
// there is none or more than one.
std::string only_entry_starting(const fs::path& folder, const std::string& prefix) {
  std::string found;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix)) {
      found = name;
      ++count;
    }
  }
  return count == 1 ? found : std::string();
}

TEST(SeatwardenData, SecureDataMovesAsideWhatAnotherAccountMadeUnderOneStamp) {
  if (::geteuid() != 0) GTEST_SKIP() << "items of other accounts can only be made as root";
  TempFolder root{"secure-data"};
  const auto data = root / "var/lib/ploven-lab";
  const auto logs = root / "var/log/ploven-lab";
  fs::create_directories(data / "state");
  std::ofstream(data / "state/device-id") << "planted";
  for (const auto& item : {data, data / "state", data / "state/device-id"}) {
    ASSERT_EQ(::chown(item.c_str(), 65534, 65534), 0);
  }
  fs::create_directories(logs);
  const auto target = root / "elsewhere.log";
  std::ofstream(target) << "before";
  fs::create_symlink(target, logs / "agent.log");

  hub::testing::Seatwarden secure(SEATWARDEN_PATH, {.arguments = {"secure-data"}, .root = root.path()});
  ASSERT_EQ(secure.wait_exit(), 0) << secure.err();

  const auto moved_data = only_entry_starting(root / "var/lib", "ploven-lab.untrusted-");
  ASSERT_FALSE(moved_data.empty());
  const auto stamp = moved_data.substr(std::string("ploven-lab.untrusted-").size());
  EXPECT_EQ(only_entry_starting(logs, "agent.log.untrusted-"), "agent.log.untrusted-" + stamp);
  EXPECT_TRUE(fs::is_symlink(logs / ("agent.log.untrusted-" + stamp)));
  EXPECT_EQ(read_text(data.string() + ".untrusted-" + stamp + "/state/device-id"), "planted");

  const std::string notes[] = {
      data.string() + " was not made by setup or the PLOVEN Lab service (another account made it): moved to " +
          data.string() + ".untrusted-" + stamp + ". Join this PC to the lab again.",
      (logs / "agent.log").string() + " was not made by setup or the PLOVEN Lab service (it is a link): moved to " +
          (logs / "agent.log").string() + ".untrusted-" + stamp + ".",
  };
  const auto err = secure.err();
  const auto log = read_text(logs / "agent.log");
  for (const auto& note : notes) {
    SCOPED_TRACE(note);
    EXPECT_NE(err.find(" warn  seatwarden: " + note + "\n"), std::string::npos) << err;
    EXPECT_NE(log.find(" warn  seatwarden: " + note + "\n"), std::string::npos) << log;
  }

  const auto made = status_of(data);
  EXPECT_EQ(made.st_uid, 0u);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_empty(data));
  // The log file was opened only after its link was moved aside.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(logs / "agent.log")));
  EXPECT_EQ(read_text(target), "before");
}

class JoinedPc : public PairedPc {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the agent keeps its folders to root only when it runs as root";
    PairedPc::SetUp();
  }
};

TEST_F(JoinedPc, KeepsItsStateFolderToRoot) {
  auto agent = run();
  auto online = device_event([](const pr::DeviceView& device) { return device.presence == pr::Presence::online; });
  ASSERT_TRUE(online) << agent->err();
  for (const auto& folder : {state(), root_.path() / "var/lib/ploven-lab"}) {
    SCOPED_TRACE(folder);
    const auto info = status_of(folder);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

}  // namespace
}  // namespace lab::e2e
