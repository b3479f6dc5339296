// The update run in-process: online test agents on several agent versions,
// an updates folder with updates signed by a key made at run time.
#include "hub/updates/update_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/temp_folder.hpp"
#include "base/testing/eventually.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/pcs/device_records.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/update_files.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::updates {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace am = protocol::agent_message;
using hub::testing::AckPolicy;
using hub::testing::BlockingAgent;
using hub::testing::TestHub;
using hub::testing::TestHubOptions;
using hub::testing::UpdateSigner;
using namespace std::chrono_literals;

using lab::testing::eventually;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a hub whose updates folder and release key belong to the test, plus helpers that
// put PCs into its device table and start a run directly, without a console.
class UpdateRun : public ::testing::Test {
 protected:
  static TestHubOptions options(const fs::path& folder, const UpdateSigner& signer) {
    TestHubOptions options;
    options.config.updates_dir = folder;
    options.config.release_key = signer.public_key();
    return options;
  }

  // Enrols a PC, connects it and says hello with the given agent version. The returned agent must
  // be kept by the test, as it is the PC's end of the connection. Null means the connection
  // failed, which is already recorded as a test failure.
  std::unique_ptr<BlockingAgent> online(const std::string& id, const std::string& version) {
    auto identity = hub().enrolled(id);
    auto agent = BlockingAgent::connect(hub().agent_address(), "/agent", identity);
    if (!agent) {
      ADD_FAILURE() << agent.error().error.describe();
      return nullptr;
    }
    auto hello = std::get<am::Hello>(hub::testing::test_hello(id));
    hello.device.agent_version = version;
    auto welcome = (*agent)->say_hello(hello);
    if (!welcome) ADD_FAILURE() << welcome.error().describe();
    // The hub registers the link on its own threads, so the helper waits until the table shows it;
    // a run started earlier could miss this PC.
    const bool up = eventually([&] {
      return hub().state().devices.read([&](const core::DeviceTable& table) {
        const auto* record = pcs::find_device(table, id);
        return record && record->link;
      });
    });
    if (!up) ADD_FAILURE() << id << " not online";
    return std::move(*agent);
  }

  // Writes the record straight into the table, with no enrolment or connection, for a PC the hub
  // knows but cannot reach.
  void offline(const std::string& id, const std::string& version) {
    core::DeviceRecord record;
    record.pc_view = protocol::new_device_record(
        protocol::DeviceInfo{.id = id, .hostname = "host-" + id, .os = "Linux", .agent_version = version}, 1);
    record.pc_view.presence = protocol::Presence::offline;
    hub().state().devices.write([&](core::DeviceTable& table) { table.insert_or_assign(id, std::move(record)); });
  }

  // Starts the run on the hub's executor and returns at once, which leaves the test thread free to
  // play the agent. `parts` refers to the hub's own offer and folder, and these live as long as
  // the fixture's hub.
  std::future<protocol::CommandResult> start(std::vector<std::string> targets) {
    auto& state = hub().state();
    UpdateRunParts parts{.commands = state.command_parts(hub().pool()),
                         .offer = state.update_offer,
                         .folder = state.folders.updates,
                         .keys = UpdateKeys{.release = state.config.release_key, .extra = {}}};
    return asio::co_spawn(hub().executor(), update_pcs(parts, "Ann (admin)", "u1", std::move(targets)),
                          asio::use_future);
  }

  // Reads at most 100 rows, far more than these tests write.
  std::size_t audit_rows() { return hub().state().audit.read(100, 0, std::nullopt, std::nullopt).entries.size(); }

  // The hub starts at its first use, so that a test can fill the updates
  // folder first.
  TestHub& hub() {
    if (!hub_) hub_ = std::make_unique<TestHub>(options(folder_.path(), signer_));
    return *hub_;
  }

  // Members are destroyed in reverse order, so the hub goes before the folder it scans.
  TempFolder folder_{"lab-updates"};
  UpdateSigner signer_;
  std::unique_ptr<TestHub> hub_;
};

// The full result expected of a refused run, so that comparing it also checks that nothing was
// counted as sent.
protocol::CommandResult refused(std::string error) {
  return protocol::CommandResult{
      .request_id = "u1", .action = "update", .sent = 0, .ok = 0, .failed = {{.device_id = "*", .error = error}}};
}

// Covers the same, a newer and an older version online, and an older one offline. Only PC-C
// passes: 0.1.10 is below 0.2.0 and the PC is online. PC-D fails on presence alone.
TEST_F(UpdateRun, OnlyOnlinePcsOnAnOlderVersionGetTheUpdate) {
  const auto files = hub::testing::write_update(folder_.path(), "agent", "0.2.0", signer_);
  auto same = online("PC-A", "0.2.0");
  auto newer = online("PC-B", "0.3.0");
  auto older = online("PC-C", "0.1.10");
  offline("PC-D", "0.1.0");

  auto running = start({});
  // The agent has to answer before `running.get()` below, because the result counts its
  // acknowledgement as `ok`.
  auto command = older->answer_command(AckPolicy{});
  ASSERT_TRUE(command.has_value()) << command.error().describe();
  const auto& update = std::get<protocol::action::Update>(command->action);
  EXPECT_EQ(update.manifest, files.manifest_text);
  EXPECT_EQ(update.signature, signer_.sign(files.manifest_text));  // the file's line end trimmed
  EXPECT_EQ(running.get(), (protocol::CommandResult{.request_id = "u1", .action = "update", .sent = 1, .ok = 1}));
  // Nothing arriving within 300 ms is taken as nothing sent.
  EXPECT_FALSE(same->receive_message(300ms).has_value());
  EXPECT_FALSE(newer->receive_message(300ms).has_value());
  const auto rows = hub().state().audit.read(100, 0, std::nullopt, std::nullopt).entries;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "update");
  EXPECT_EQ(rows[0].targets, "host-PC-C");
  EXPECT_EQ(rows[0].detail, "version 0.2.0");

  // Named targets that are offline or up to date are left out silently.
  EXPECT_EQ(start({"PC-A", "PC-B", "PC-D", "PC-X"}).get(), refused("Every online PC already has this version."));
  // Still the one row of the first run: a refused run writes none.
  EXPECT_EQ(audit_rows(), 1u);
}

TEST_F(UpdateRun, NoSignedUpdateEvenAfterAnEarlierOffer) {
  auto older = online("PC-C", "0.1.0");
  hub::testing::write_update(folder_.path(), "agent", "0.2.0", signer_);
  auto& state = hub().state();
  // Puts an offer in place first, so the test can show that the run does not fall back on it.
  ASSERT_NE(find_update_offer(state.update_offer, state.folders.updates, UpdateKeys{.release = signer_.public_key()}),
            nullptr);
  for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove(entry.path());
  // The run scans again, finds the folder empty and clears the held offer before it refuses.
  EXPECT_EQ(start({}).get(), refused("There is no signed update in the updates folder."));
  EXPECT_EQ(state.update_offer.current(), nullptr);
  EXPECT_FALSE(older->receive_message(300ms).has_value());
  EXPECT_EQ(audit_rows(), 0u);
}

// The scan accepts this manifest and the command engine refuses it, so the offer stays held
// although nothing can be sent.
TEST_F(UpdateRun, AManifestTooLargeToSendContactsNoPc) {
  const std::string package = "agent package bytes";
  std::string manifest = R"({"name":"ploven-lab-agent","version":"0.2.0","arch":"x86_64","sha256":")" +
                         hub::testing::sha256_hex(package) + R"(","size":)" + std::to_string(package.size()) +
                         R"(,"file":"ploven-lab-agent-0.2.0.pkg.tar.zst"})";
  // Pads the text to 4097 bytes with spaces, which JSON allows after the closing brace, so the
  // manifest still parses. This is done before signing, so that the signature covers the padding
  // too.
  manifest += std::string(4097 - manifest.size(), ' ');
  write_file(folder_.path() / "agent.manifest.json", manifest);
  write_file(folder_.path() / "agent.manifest.json.sig", signer_.sign(manifest));
  write_file(folder_.path() / "ploven-lab-agent-0.2.0.pkg.tar.zst", package);
  auto older = online("PC-C", "0.1.0");
  EXPECT_EQ(start({}).get(), refused("update is too large to be a manifest"));
  // Shows that the refusal came after a successful scan.
  ASSERT_NE(hub().state().update_offer.current(), nullptr);
  EXPECT_FALSE(older->receive_message(300ms).has_value());
  EXPECT_EQ(audit_rows(), 0u);
}

}  // namespace
}  // namespace lab::hub::updates

namespace lab::hub::updates {
namespace {

// Follows the console's path from the login event to two `update_pcs` requests.
TEST_F(UpdateRun, FromTheConsoleWithTheOfferFoundAtStartUp) {
  hub::testing::write_update(folder_.path(), "agent", "0.2.0", signer_);
  // The first `hub()` call starts the hub, so the files written above are found by its own scan at
  // start.
  ASSERT_NE(hub().state().update_offer.current(), nullptr);
  hub().add_account("Ann", protocol::Role::admin);
  auto console = hub().connect();
  auto login = console->login("Ann", hub::testing::kTestPin);
  ASSERT_TRUE(login && login->ok);
  std::optional<protocol::ev::Update> update;
  for (const auto& event : console->drain()) {
    if (const auto* found = std::get_if<protocol::ev::Update>(&event)) update = *found;
  }
  ASSERT_TRUE(update.has_value());
  ASSERT_TRUE(update->offer.has_value());
  EXPECT_EQ(update->offer->version, "0.2.0");

  auto current = online("PC-A", "0.2.0");
  // A missing or different answer becomes an empty result, which cannot equal the expected
  // refusals, so the comparison fails instead of the helper.
  const auto ask = [&] {
    auto answer = console->request(protocol::msg::UpdatePcs{.request_id = "u1", .targets = {}});
    if (!answer || !std::holds_alternative<protocol::ev::CommandResult>(*answer)) return protocol::CommandResult{};
    return std::get<protocol::ev::CommandResult>(*answer).result;
  };
  // PC-A is the only PC online and already runs 0.2.0, so the filter keeps nobody.
  EXPECT_EQ(ask(), refused("Every online PC already has this version."));
  for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove(entry.path());
  // The same request gets a different answer once the files are gone, which shows that each
  // request scans the folder again.
  EXPECT_EQ(ask(), refused("There is no signed update in the updates folder."));
}

}  // namespace
}  // namespace lab::hub::updates
