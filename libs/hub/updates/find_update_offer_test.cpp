/*
 * Exercises the folder scan against real files in temporary folders, with updates signed by keys
 * made for the test. Refusals are checked through three results together: a null return, an empty
 * held offer and the exact warning. Accepted updates are checked for version choice, kept file
 * contents and the release key mark. The last test goes through a whole hub, from the scan at
 * start to the event an admin receives at login.
 */
#include "hub/updates/find_update_offer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/temp_folder.hpp"
#include "hub/testing/accounts_hub.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/update_files.hpp"

namespace lab::hub::updates {
namespace {

namespace fs = std::filesystem;
namespace pr = protocol;
using hub::testing::UpdateSigner;
using hub::testing::write_update;
using lab::testing::LogLines;

void overwrite(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Scans with two trusted keys, `release_` and `extra_`; `stranger_` is never passed as a key, so
// what it signs must be refused. The offer and the log lines last for the whole test, which lets
// repeated scans be compared.
class UpdateScan : public ::testing::Test {
 public:
  std::shared_ptr<const core::OfferedUpdate> scan() {
    return find_update_offer(offer_, folder_.path(),
                             UpdateKeys{.release = release_.public_key(), .extra = {extra_.public_key()}});
  }
  std::size_t warnings() { return logs_.starting("update not offered: ").size(); }

  TempFolder folder_{"lab-updates"};
  UpdateSigner release_;
  UpdateSigner extra_;
  UpdateSigner stranger_;
  core::UpdateOffer offer_;
  LogLines logs_;
};

TEST_F(UpdateScan, OffersOnlyAnUpdateThatPassesEveryCheck) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, UpdateScan&)> arrange;
    std::string warning;  // the one warning, empty for none
  };
  const Case kCases[] = {
      {"an empty folder", [](const fs::path&, UpdateScan&) {}, ""},
      {"a manifest without its signature",
       [](const fs::path& folder, UpdateScan& t) {
         auto files = write_update(folder, "agent", "0.2.0", t.release_);
         // The manifest and package stay, so the missing signature is the only reason to refuse.
         fs::remove(folder / (files.manifest_name + ".sig"));
       },
       "update not offered: manifest or signature unreadable file=agent.manifest.json"},
      {"a manifest signed by another key",
       [](const fs::path& folder, UpdateScan& t) { write_update(folder, "agent", "0.2.0", t.stranger_); },
       "update not offered: the update is not signed by a PLOVEN release key file=agent.manifest.json"},
      {"a package one byte short",
       [](const fs::path& folder, UpdateScan& t) {
         auto files = write_update(folder, "agent", "0.2.0", t.release_);
         // Dropping the first byte changes both the size and the hash.
         overwrite(folder / files.package_name, files.package.substr(1));
       },
       "update not offered: package missing or not the signed one file=ploven-lab-agent-0.2.0.pkg.tar.zst"},
      {"a package with other bytes",
       [](const fs::path& folder, UpdateScan& t) {
         auto files = write_update(folder, "agent", "0.2.0", t.release_);
         // The size still matches the manifest here, so only the hash can show the difference.
         overwrite(folder / files.package_name, std::string(files.package.size(), 'x'));
       },
       "update not offered: package missing or not the signed one file=ploven-lab-agent-0.2.0.pkg.tar.zst"},
      {"a manifest naming a package outside the folder",
       [](const fs::path& folder, UpdateScan& t) {
         // The hash and size describe the real outside file and the signature is good, leaving the
         // "../" in the file name as the only thing wrong.
         const std::string manifest = R"({"name":"ploven-lab-agent","version":"0.2.0","arch":"x86_64","sha256":")" +
                                      hub::testing::sha256_hex("x") + R"(","size":1,"file":"../x.pkg.tar.zst"})";
         overwrite(folder / "agent.manifest.json", manifest);
         overwrite(folder / "agent.manifest.json.sig", t.release_.sign(manifest));
         // The target exists, so the refusal cannot come from a missing package.
         overwrite(folder.parent_path() / "x.pkg.tar.zst", "x");
       },
       "update not offered: the update's manifest is not valid: file name file=agent.manifest.json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder case_folder{"lab-updates-case"};
    // A subfolder, so that the file written to its parent still lands inside this case's temporary
    // folder.
    const fs::path folder = case_folder.path() / "updates";
    fs::create_directory(folder);
    c.arrange(folder, *this);
    // Collects this case's lines only; the fixture's `logs_` would also hold those of earlier
    // cases.
    LogLines logs;
    auto found = find_update_offer(offer_, folder, UpdateKeys{.release = release_.public_key(), .extra = {}});
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(offer_.current(), nullptr);
    auto lines = logs.starting("update not offered: ");
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].message, c.warning);
      EXPECT_EQ(lines[0].target, "lab_hub::updates");
    }
  }
}

TEST_F(UpdateScan, OffersTheHighestVersionWhateverTheListingOrder) {
  // Compared as text, "0.1.9" would rank above "0.1.10". Both assignments to the names "a" and "b"
  // are tried, so a scan that just kept the first or last file listed would fail one of them.
  for (const auto& [first, second] : {std::pair{"0.1.9", "0.1.10"}, std::pair{"0.1.10", "0.1.9"}}) {
    SCOPED_TRACE(first);
    TempFolder folder{"lab-updates-order"};
    write_update(folder.path(), "a", first, release_);
    write_update(folder.path(), "b", second, release_);
    auto found = find_update_offer(offer_, folder.path(), UpdateKeys{.release = release_.public_key(), .extra = {}});
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->manifest.version, "0.1.10");
    // Compares pointers: the held offer is the very object that was returned.
    EXPECT_EQ(offer_.current(), found);
  }
}

TEST_F(UpdateScan, KeepsTheFilesAndSaysWhoSignedIt) {
  auto files = write_update(folder_.path(), "agent", "0.3.0", extra_);
  auto found = scan();
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(found->ploven);
  EXPECT_EQ(found->manifest_text, files.manifest_text);
  EXPECT_EQ(found->signature, extra_.sign(files.manifest_text));  // the file's trailing line end trimmed
  EXPECT_EQ(found->package, folder_.path() / files.package_name);
  EXPECT_EQ(found->manifest.size, files.package.size());

  // The same name and version again, now signed with the release key, so `ploven` has to change
  // with the signer alone.
  write_update(folder_.path(), "agent", "0.3.0", release_);
  found = scan();
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->ploven);
}

TEST_F(UpdateScan, LogsANewOfferOnceAndForgetsRemovedFiles) {
  write_update(folder_.path(), "agent", "0.3.0", release_);
  // The second scan finds equal content in a new object and must not log it again.
  ASSERT_NE(scan(), nullptr);
  ASSERT_NE(scan(), nullptr);
  auto offered = logs_.starting("student-PC update on offer");
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].message, "student-PC update on offer version=0.3.0");

  for (const auto& entry : fs::directory_iterator(folder_.path())) fs::remove(entry.path());
  EXPECT_EQ(scan(), nullptr);
  EXPECT_EQ(offer_.current(), nullptr);
  // An empty folder is no refusal, so losing the offer brings no warning.
  EXPECT_EQ(warnings(), 0u);
}

TEST(UpdateOffer, IsFoundAtStartAndShownToAnAdminAtLogin) {
  TempFolder updates{"lab-updates-start"};
  UpdateSigner release;
  write_update(updates.path(), "agent", "2.0.1", release);
  hub::testing::TestHubOptions options;
  options.config.updates_dir = updates.path();
  options.config.release_key = release.public_key();
  // The folder and key must be in the options before this, because the first offer comes from the
  // scan at start.
  hub::testing::TestHub hub(std::move(options));

  auto held = hub.state().update_offer.current();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->manifest.version, "2.0.1");
  EXPECT_TRUE(held->ploven);

  hub.add_account("Ann", pr::Role::admin);
  auto console = hub.connect();
  auto login = console->login("Ann", hub::testing::kTestPin);
  ASSERT_TRUE(login && login->ok);
  std::optional<pr::ev::Update> update;
  for (auto& event : console->drain()) {
    if (auto* found = std::get_if<pr::ev::Update>(&event)) update = *found;
  }
  ASSERT_TRUE(update.has_value());
  // No request was made, so the login event carries no id.
  EXPECT_EQ(update->request_id, std::nullopt);
  EXPECT_EQ(update->offer, (pr::UpdateOffer{.version = "2.0.1", .size = 19, .ploven = true}));
  EXPECT_EQ(update->folder, updates.path().string());
}

}  // namespace
}  // namespace lab::hub::updates
