/*
 * Follows an agent update on a PC from its signed manifest to the installer: check_update accepts
 * or refuses the manifest, download_update fetches the package and compares it with the manifest,
 * and AgentUpdates takes an offer through to the install, one at a time. Test bodies run on the
 * gtest thread and coroutines on the fixture's io thread; run() bridges the two. The scripted hub
 * decides which bytes arrive, and RecordingInstaller, shared through the settings, and the
 * captured log show what came of them.
 */
#include "agent/pc/update.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/core/credentials.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/scripted_hub.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/update_files.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using agent::testing::ScriptedPeer;
using hub::testing::sha256_hex;
using hub::testing::UpdateSigner;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A manifest that check_update accepts with the fixture's settings once signer_ has signed it; a
// test overrides the field it is about. size and sha256 both describe the text "package" and must
// change together.
struct ManifestFields {
  std::string name = "ploven-lab-agent";
  std::string version = "1.1.0";
  std::string arch = "x86_64";
  std::string sha256 = sha256_hex("package");
  std::uint64_t size = 7;
  std::string file = "ploven-lab-agent-1.1.0.pkg.tar.zst";
};

std::string manifest_text(const ManifestFields& m) {
  return R"({"name":")" + m.name + R"(","version":")" + m.version + R"(","arch":")" + m.arch + R"(","sha256":")" +
         m.sha256 + R"(","size":)" + std::to_string(m.size) + R"(,"file":")" + m.file + "\"}";
}

// Records each install with the package's bytes at the time.
class RecordingInstaller final : public UpdateInstaller {
 public:
  explicit RecordingInstaller(std::optional<std::string> answer = std::nullopt) : answer_(std::move(answer)) {}
  // The package is read during the call, so the record keeps what the installer was given. A
  // failing install is recorded too.
  std::optional<std::string> install(const fs::path& package) override {
    std::lock_guard lock(mutex_);
    installs_.push_back({package, read_file(package)});
    return answer_;
  }
  struct Install {
    fs::path path;
    std::string bytes;
  };
  std::vector<Install> installs() const {
    std::lock_guard lock(mutex_);
    return installs_;
  }

 private:
  std::optional<std::string> answer_;
  mutable std::mutex mutex_;
  std::vector<Install> installs_;
};

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    // Started in the body, when io_, work_ and the members after them exist; the work guard keeps
    // run() from returning before the first coroutine arrives.
    thread_ = std::thread([this] { io_.run(); });
    settings_ = UpdateSettings{.trusted_keys = {signer_.public_key()},
                               .folder = folder_ / "update",
                               .installed_version = "1.0.0",
                               .arch = "x86_64",
                               .installer = installer_};
  }
  ~UpdateTest() override {
    // stop() makes run() return even with coroutines still waiting. The join must come before the
    // members go: destroying a joinable std::thread ends the program, and the thread uses io_.
    work_.reset();
    io_.stop();
    thread_.join();
  }

  // Blocks the caller for the coroutine's result; get() rethrows an exception that leaves it.
  // Calling this from the io thread would block the one thread that can finish the task.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }
  UpdateEndpoint scripted_endpoint() {
    auto tls = core::agent_tls_config(hub_.credentials("PC-7"));
    EXPECT_TRUE(tls.has_value());
    return {.hub = hub_.address(), .tls = std::move(*tls)};
  }
  link::HubLink linked() {
    auto endpoint = scripted_endpoint();
    link::HubLink link;
    link.current_hub = link::HubLink::CurrentHub{.address = endpoint.hub, .tls = endpoint.tls};
    return link;
  }

  agent::testing::LogCapture logs_;
  TempFolder folder_;
  UpdateSigner signer_;
  std::shared_ptr<RecordingInstaller> installer_ = std::make_shared<RecordingInstaller>();
  UpdateSettings settings_;
  agent::testing::ScriptedHub hub_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
  BlockingPool pool_{2};
};

TEST_F(UpdateTest, AManifestIsCheckedAgainstTheKeysAndThisPc) {
  UpdateSigner stranger;
  const auto signed_by = [](const UpdateSigner& key, const ManifestFields& m) {
    const std::string text = manifest_text(m);
    return std::pair{text, key.sign(text)};
  };
  auto changed = signed_by(signer_, {});
  // Index 4 of the first "1.1.0" is its last digit: the version becomes 1.1.1, still newer than
  // 1.0.0, while the signature is that of the old text. The signature alone gives the change away.
  changed.first[changed.first.find("1.1.0") + 4] = '1';
  struct Case {
    std::string what;
    std::pair<std::string, std::string> update;
    std::optional<std::string> refusal;
  };
  // Sizes here are claims in the manifest, with no package behind them. The limit is inclusive: 64
  // x 1024 x 1024 = 67,108,864 bytes pass and 67,108,865 do not. The running version is refused
  // like an older one.
  const std::vector<Case> cases = {
      {"signed by a key of update_keys", signed_by(signer_, {}), std::nullopt},
      {"one byte changed", changed, "the update is not signed by a PLOVEN release key"},
      {"signed by another key", signed_by(stranger, {}), "the update is not signed by a PLOVEN release key"},
      {"another package", signed_by(signer_, {.name = "ploven-lab-hub"}),
       "the update's manifest is not valid: not the ploven-lab-agent package"},
      {"the running version", signed_by(signer_, {.version = "1.0.0"}),
       "this PC already has 1.0.0 (the update is 1.0.0)"},
      {"an older version", signed_by(signer_, {.version = "0.9"}), "this PC already has 1.0.0 (the update is 0.9)"},
      {"another arch", signed_by(signer_, {.arch = "aarch64"}), "the update is for aarch64 PCs; this one is x86_64"},
      {"64 MiB", signed_by(signer_, {.size = 67'108'864}), std::nullopt},
      {"a byte more", signed_by(signer_, {.size = 67'108'865}), "the update is larger than a PC downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_update(settings_, c.update.first, c.update.second);
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error()), c.refusal);
  }
}

// The manifest and signature would be accepted otherwise, so the refusals come from the absent
// settings and the absent hub. The connection count shows that both are decided without contacting
// the hub.
TEST_F(UpdateTest, WithoutSettingsOrAHubEvenAPerfectUpdateIsRefused) {
  const std::string text = manifest_text({});
  const std::string signature = signer_.sign(text);
  AgentUpdates none(std::nullopt, pool_);
  EXPECT_EQ(none.accept_update(linked(), io_.get_executor(), text, signature), std::string(kNoUpdates));
  AgentUpdates updates(settings_, pool_);
  EXPECT_EQ(updates.accept_update(link::HubLink{}, io_.get_executor(), text, signature), std::string(kNoUpdates));
  EXPECT_EQ(hub_.connections(), 0);
}

TEST_F(UpdateTest, OneUpdateDownloadsAtATime) {
  std::promise<void> release;
  // Shared, so that the copy captured by the script sees the same release; the package stays
  // incomplete for as long as the test needs the first download to be under way.
  auto released = release.get_future().share();
  hub_.set_download_script([released](ScriptedPeer& peer) -> asio::awaitable<void> {
    auto sending = peer.send_binary("package");
    co_await std::move(sending);
    // The package is complete once the hub closes: held until the test says.
    while (released.wait_for(0s) != std::future_status::ready) co_await peer.hold(20ms);
    auto closing = peer.close();
    co_await std::move(closing);
  });
  const std::string text = manifest_text({});
  const std::string signature = signer_.sign(text);
  AgentUpdates updates(settings_, pool_);
  const auto link = linked();
  EXPECT_EQ(updates.accept_update(link, io_.get_executor(), text, signature), std::nullopt);
  EXPECT_TRUE(logs_.wait_for("update accepted; downloading it from the hub version=1.1.0"));
  EXPECT_EQ(updates.accept_update(link, io_.get_executor(), text, signature), "an update is already downloading");
  release.set_value();
  ASSERT_TRUE(logs_.wait_for("update downloaded and verified; installing version=1.1.0"));
  // The line above is logged before the install is over, so the test polls, for about 500 x 10 ms
  // = 5 s, until the update is no longer busy, and then reads the installs.
  for (int k = 0; k < 500 && updates.busy(); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(updates.busy());
  ASSERT_EQ(installer_->installs().size(), 1U);
  EXPECT_EQ(installer_->installs()[0].bytes, "package");
}

using agent::testing::send_binary_messages;

TEST_F(UpdateTest, ThePackageIsCheckedBeforeItIsStoredAndInstalled) {
  const std::string package = "a package in three parts";
  security::Manifest manifest{.name = "ploven-lab-agent",
                              .version = "1.1.0",
                              .arch = "x86_64",
                              .sha256 = sha256_hex(package),
                              .size = package.size(),
                              .file = "ploven-lab-agent-1.1.0.pkg.tar.zst"};
  struct Case {
    std::string what;
    agent::testing::ScriptedHub::Script script;
    std::optional<std::string> error;
    std::chrono::milliseconds limit = 20s;
  };
  // The failing rows come first, because the last one empties the folder and fills the installer's
  // record. Of 24 bytes, the first row sends 10 + 15 = 25; the second stops at 10; the third has
  // the right length, so the hash is what fails; the fourth stalls at 10 until its 400 ms are
  // over; the last sends 2 + 10 + 12 = 24.
  const std::vector<Case> cases = {
      {"one byte too many", send_binary_messages({package.substr(0, 10), package.substr(10) + "!"}),
       "the hub sent more than the signed size"},
      {"a close halfway", send_binary_messages({package.substr(0, 10)}),
       "the package file does not match its signed manifest"},
      {"a changed byte", send_binary_messages({"A" + package.substr(1)}),
       "the package file does not match its signed manifest"},
      {"nothing until the limit", send_binary_messages({package.substr(0, 10)}, false), "the download took too long",
       400ms},
      {"the package in three messages",
       send_binary_messages({package.substr(0, 2), package.substr(2, 10), package.substr(12)}), std::nullopt},
  };
  // The stale file must survive each refused download and be gone after the good one. The folder
  // is made here because an ofstream does not create it.
  fs::create_directories(settings_.folder);
  { std::ofstream(settings_.folder / "stale.pkg.tar.zst") << "old"; }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hub_.set_download_script(c.script);
    // Two rows share one error text, so the line is counted before and after the run; expecting a
    // plain count of 1 would fail on the second of them.
    const std::size_t logged = c.error ? logs_.count("update not downloaded: " + *c.error + " version=1.1.0") : 0;
    auto error = run(download_update(scripted_endpoint(), settings_, manifest, pool_, {.download = c.limit}));
    EXPECT_EQ(error, c.error);
    if (c.error) {
      EXPECT_EQ(logs_.count("update not downloaded: " + *c.error + " version=1.1.0"), logged + 1);
      EXPECT_TRUE(installer_->installs().empty());
      EXPECT_TRUE(fs::exists(settings_.folder / "stale.pkg.tar.zst"));  // nothing written
    }
  }
  ASSERT_EQ(installer_->installs().size(), 1U);
  EXPECT_EQ(installer_->installs()[0].path, settings_.folder / manifest.file);
  EXPECT_EQ(installer_->installs()[0].bytes, package);
  // The folder was emptied first.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings_.folder), fs::directory_iterator()), 1);
}

// The download succeeds here, so the error is the installer's own text, passed on unchanged, and
// the log says "not installed" instead of "not downloaded".
TEST_F(UpdateTest, AFailedInstallIsLogged) {
  auto refusing = std::make_shared<RecordingInstaller>("the package manager said no");
  settings_.installer = refusing;
  hub_.set_download_script(send_binary_messages({"package"}));
  security::Manifest manifest{.name = "ploven-lab-agent",
                              .version = "1.1.0",
                              .arch = "x86_64",
                              .sha256 = sha256_hex("package"),
                              .size = 7,
                              .file = "ploven-lab-agent-1.1.0.pkg.tar.zst"};
  auto error = run(download_update(scripted_endpoint(), settings_, manifest, pool_));
  EXPECT_EQ(error, "the package manager said no");
  EXPECT_EQ(refusing->installs().size(), 1U);
  EXPECT_EQ(logs_.count("update not installed: the package manager said no version=1.1.0"), 1U);
}

// The same steps against a hub that serves the package from a folder: the manifest written there
// goes through check_update, and the result, not a hand-built manifest, drives the download.
TEST_F(UpdateTest, ARealHubServesTheOfferedPackage) {
  TempFolder updates;
  const std::string package(300'000, 'p');
  const auto written = hub::testing::write_update(updates.path(), "agent", "1.2.0", signer_, package);
  hub::testing::TestHubOptions options;
  options.config.updates_dir = updates.path();
  options.config.extra_update_keys = {signer_.public_key()};
  hub::testing::TestHub hub(std::move(options));
  const auto pc = hub.enrolled("PC-01");

  auto manifest = check_update(settings_, written.manifest_text, signer_.sign(written.manifest_text));
  ASSERT_TRUE(manifest) << manifest.error();
  auto error = run(download_update({.hub = hub.agent_address(), .tls = pc.tls}, settings_, *manifest, pool_));
  EXPECT_EQ(error, std::nullopt);
  ASSERT_EQ(installer_->installs().size(), 1U);
  EXPECT_EQ(installer_->installs()[0].path.filename(), written.package_name);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print 300,000 characters.
  EXPECT_TRUE(installer_->installs()[0].bytes == package);
}

}  // namespace
}  // namespace lab::agent::pc
