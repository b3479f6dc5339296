/*
 * Runs the data folder check on real files below a temporary root, as root, so that items can be
 * given to other accounts. ScriptedSecurity stands in front of the real file security, passes
 * calls on unless a fault names their path, and answers the question of who is an administrator.
 * The fixture lays out folders and files, runs the check with a fixed clock, and the tests compare
 * the notes or the error as whole strings. They then look at the owners, modes and contents left
 * on disk.
 */
#include "agent/pc/data_folder.hpp"
#include "agent/testing/file_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/temp_folder.hpp"

namespace lab::agent::pc {
namespace {

namespace fs = std::filesystem;
using platform::ItemType;

// Fixed, so that the names of items moved aside are known beforehand; the expected paths below
// spell it out.
constexpr std::uint64_t kStamp = 1'700'000'000'123;
// Items "made by another account" belong to this uid; kAdministrator's
// account is in the administrators' group by the injected lookup.
constexpr uid_t kAnother = 65534;
// Not root, so an item of this account is trusted only if the check really asks the lookup.
constexpr uid_t kAdministrator = 4242;

using agent::testing::read_text;
using agent::testing::status_of;

// A stand-in in front of the real file security, which fails or misbehaves
// where a test says.
class ScriptedSecurity final : public platform::FileSecurity {
 public:
  // A fault strikes only the exact path it names. An unset optional never equals a path, so a
  // default Faults passes everything on to the real security.
  struct Faults {
    std::optional<fs::path> open_fails;      // "Permission denied"
    std::optional<fs::path> type_fails;      // "Input/output error"
    std::optional<fs::path> owner_fails;     // "Stale file handle"
    std::optional<fs::path> restrict_fails;  // "Operation not permitted"
    std::optional<fs::path> move_fails;      // "Read-only file system"
    std::optional<fs::path> remove_fails;    // "Device or resource busy"
    bool folder_made_meanwhile = false;      // make_folder always finds one there
    // After each move aside of this folder, another account makes it again.
    std::optional<fs::path> remade_after_move;
    // The account database's answer; none: kAdministrator's is an
    // administrator's account, every other one is not.
    std::optional<Result<bool>> lookup;
  };

  // The lookup receives the owner as a decimal uid. It captures `this` and reads `faults_` when
  // asked, so the object must stay where it was made, and `faults_` is declared before `real_` to
  // be ready first and destroyed last. Root is not named by the lookup, yet its items are trusted:
  // the real security knows that account by itself.
  explicit ScriptedSecurity(Faults faults)
      : faults_(std::move(faults)), real_(platform::make_file_security([this](const std::string& owner) {
          if (faults_.lookup) return *faults_.lookup;
          return Result<bool>(owner == std::to_string(kAdministrator));
        })) {}

  // Counts the calls to make_folder, failed ones included.
  int folders_made = 0;

  Result<std::unique_ptr<platform::OpenItem>> open(const fs::path& path) override {
    if (path == faults_.open_fails) return fail(Errc::io, "Permission denied");
    LAB_TRY(auto item, real_->open(path));
    // Nothing there is passed on as a null item. Wrapped in an Item it would look present, and the
    // check could no longer tell a missing place.
    if (!item) return item;
    return std::unique_ptr<platform::OpenItem>(std::make_unique<Item>(std::move(item), path, faults_));
  }
  Result<bool> trusts(const std::string& owner) override { return real_->trusts(owner); }
  Result<> make_folder(const fs::path& path) override {
    ++folders_made;
    if (faults_.folder_made_meanwhile) return fail(Errc::already_exists, "File exists");
    return real_->make_folder(path);
  }
  Result<> move_without_replacing(const fs::path& from, const fs::path& to) override {
    if (from == faults_.move_fails) return fail(Errc::io, "Read-only file system");
    LAB_CHECK(real_->move_without_replacing(from, to));
    // Reached only after a move that worked. A move that failed because the name was taken has
    // already returned, so the folder is made anew once per real move, with the other account as
    // its owner.
    if (from == faults_.remade_after_move) {
      fs::create_directory(from);
      EXPECT_EQ(::chown(from.c_str(), kAnother, kAnother), 0);
    }
    return {};
  }
  Result<> remove_file(const fs::path& path) override {
    if (path == faults_.remove_fails) return fail(Errc::io, "Device or resource busy");
    return real_->remove_file(path);
  }

 private:
  // Wraps an open item so that reading its type or owner, or restricting it, can fail for one
  // path. It refers to the security's own faults, so it must not outlive the ScriptedSecurity that
  // opened it.
  class Item final : public platform::OpenItem {
   public:
    Item(std::unique_ptr<platform::OpenItem> real, fs::path path, const Faults& faults)
        : real_(std::move(real)), path_(std::move(path)), faults_(faults) {}
    Result<ItemType> type() override {
      if (path_ == faults_.type_fails) return fail(Errc::io, "Input/output error");
      return real_->type();
    }
    Result<std::string> owner() override {
      if (path_ == faults_.owner_fails) return fail(Errc::io, "Stale file handle");
      return real_->owner();
    }
    Result<> restrict_access(ItemType type) override {
      if (path_ == faults_.restrict_fails) return fail(Errc::io, "Operation not permitted");
      return real_->restrict_access(type);
    }

   private:
    std::unique_ptr<platform::OpenItem> real_;
    fs::path path_;
    const Faults& faults_;
  };

  Faults faults_;
  std::unique_ptr<platform::FileSecurity> real_;
};

// A LAB_AGENT_ROOT of the test's: the data folder, its settings and its
// logs, made as a test says.
class DataFolderCheck : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running. Besides chown to other accounts, the tests
  // count on the files they make belonging to uid 0.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "items of other accounts can only be made as root";
  }

  // `text` with each "@" replaced by the root.
  std::string at_root(std::string text) const {
    // The search goes on behind the inserted root, so an "@" in the root's own path is not
    // replaced again and the loop ends.
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + root_.path().string().size())) {
      text.replace(at, 1, root_.path().string());
    }
    return text;
  }
  // `relative` must not start with a slash: joining an absolute path drops the root, and these
  // tests run as root on whatever path results.
  fs::path path(std::string_view relative) const { return root_.path() / relative; }

  // Parents that are missing are made too but stay root's; only the last folder gets `owner` and
  // `mode`. For a folder already there it just sets both.
  void make_folder(std::string_view relative, uid_t owner = 0, mode_t mode = 0755) const {
    fs::create_directories(path(relative));
    give(relative, owner, mode);
  }
  void make_file(std::string_view relative, uid_t owner = 0, mode_t mode = 0644) const {
    fs::create_directories(path(relative).parent_path());
    // The file's text is its own relative path, so a test can tell after a rename which file it is
    // reading and that its contents were left alone.
    std::ofstream(path(relative)) << relative;
    give(relative, owner, mode);
  }
  // Sets the mode outright, so it does not depend on the umask. The mode comes after the owner
  // because a change of owner may clear mode bits. A failed ASSERT here leaves only this helper:
  // the failure is recorded, but the test goes on.
  void give(std::string_view relative, uid_t owner, mode_t mode) const {
    ASSERT_EQ(::chown(path(relative).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0);
  }

  // For a test that needs no more than the result: the security lives for this one check. The
  // overload below takes the test's own, so that it can be read or used again afterwards.
  Result<std::vector<std::string>> check(ScriptedSecurity::Faults faults = {}) {
    ScriptedSecurity security(std::move(faults));
    return check(security);
  }
  Result<std::vector<std::string>> check(ScriptedSecurity& security) {
    return check_data_folder(security, known_places(platform::agent_paths(root_.path())), clock_);
  }

  TempFolder root_{"data-folder"};
  // No test moves it, so every check in a test uses the same stamp, and a second move of the same
  // item runs into the name of the first.
  ManualClock clock_{kStamp};
};

constexpr std::string_view kData = "var/lib/ploven-lab";
// Lies inside the data folder and moves with it, whereas the settings and the logs have folders of
// their own.
constexpr std::string_view kState = "var/lib/ploven-lab/state";
constexpr std::string_view kSettings = "etc/ploven-lab/agent.toml";
constexpr std::string_view kDraft = "etc/ploven-lab/agent.toml.new";
constexpr std::string_view kLogs = "var/log/ploven-lab";
constexpr std::string_view kLog = "var/log/ploven-lab/agent.log";
constexpr std::string_view kOldLog = "var/log/ploven-lab/agent.old.log";

// Each case builds a layout with `found`, runs the whole check, compares the full list of notes in
// order and then inspects the disk with `after`. An empty list means that nothing was moved aside.
TEST_F(DataFolderCheck, EachKnownPlace) {
  struct Case {
    const char* name;
    std::function<void()> found;
    std::vector<std::string> notes;  // "@" is the root
    std::function<void()> after;
  };
  const Case cases[] = {
      {"nothing",
       [] {},
       {},
       [&] {
         const auto data = status_of(path(kData));
         EXPECT_EQ(data.st_uid, 0u);
         EXPECT_EQ(data.st_mode & 07777, 0700u);
         // Only the data folder itself is closed to others; the parents made on the way stay open.
         EXPECT_EQ(status_of(path("var/lib")).st_mode & 07777, 0755u);
         EXPECT_TRUE(fs::is_empty(path(kData)));
         // Missing settings and logs are left missing: the data folder is the only place the check
         // creates.
         EXPECT_FALSE(fs::exists(path("etc")));
         EXPECT_FALSE(fs::exists(path("var/log")));
       }},
      {"a data folder of another account holding state",
       [&] {
         make_folder(kData, kAnother);
         // The state folder is the other account's as well, yet there is a single note: it leaves
         // with its parent, and its place is empty when its turn comes.
         make_folder(kState, kAnother);
       },
       {"@/var/lib/ploven-lab was not made by setup or the PLOVEN Lab service (another account made it): moved to "
        "@/var/lib/ploven-lab.untrusted-1700000000123. Join this PC to the lab again."},
       [&] {
         const auto data = status_of(path(kData));
         EXPECT_EQ(data.st_uid, 0u);
         EXPECT_EQ(data.st_mode & 07777, 0700u);
         EXPECT_TRUE(fs::is_empty(path(kData)));
         EXPECT_EQ(status_of(path("var/lib/ploven-lab.untrusted-1700000000123/state")).st_uid, kAnother);
       }},
      {"a data folder of an administrator's account",
       [&] { make_folder(kData, kAdministrator, 0775); },
       {},
       [&] {
         const auto data = status_of(path(kData));
         // An administrator keeps the folder; only the mode is tightened, from 0775 to 0700.
         EXPECT_EQ(data.st_uid, kAdministrator);
         EXPECT_EQ(data.st_mode & 07777, 0700u);
       }},
      {"state a link to another folder",
       [&] {
         make_folder(kData, 0, 0700);
         make_folder("elsewhere");
         make_file("elsewhere/device-id");
         fs::create_directory_symlink(path("elsewhere"), path(kState));
       },
       {"@/var/lib/ploven-lab/state was not made by setup or the PLOVEN Lab service (it is a link): moved to "
        "@/var/lib/ploven-lab/state.untrusted-1700000000123. Its lab key may have been read: remove this PC in "
        "PLOVEN Lab and join it again with a new code."},
       [&] {
         EXPECT_FALSE(fs::exists(path(kState)));
         EXPECT_TRUE(fs::is_symlink(path("var/lib/ploven-lab/state.untrusted-1700000000123")));
         // The link was renamed, not followed: the folder it points to keeps its mode, and so does
         // the file inside.
         EXPECT_EQ(status_of(path("elsewhere")).st_mode & 07777, 0755u);
         EXPECT_EQ(status_of(path("elsewhere/device-id")).st_mode & 07777, 0644u);
         EXPECT_EQ(read_text(path("elsewhere/device-id")), "elsewhere/device-id");
       }},
      {"agent.toml a folder",
       [&] { make_folder(kSettings); },
       {"@/etc/ploven-lab/agent.toml was not made by setup or the PLOVEN Lab service (it is a folder, not a file): "
        "moved to @/etc/ploven-lab/agent.toml.untrusted-1700000000123. The defaults apply until setup runs again."},
       [&] { EXPECT_TRUE(fs::is_directory(path("etc/ploven-lab/agent.toml.untrusted-1700000000123"))); }},
      {"agent.toml a named pipe",
       // Opened for reading, the pipe would hold the check until a writer
       // came.
       [&] {
         // mkfifo makes no parents, so the folder has to be there first.
         make_folder("etc/ploven-lab");
         ASSERT_EQ(::mkfifo(path(kSettings).c_str(), 0666), 0);
       },
       {"@/etc/ploven-lab/agent.toml was not made by setup or the PLOVEN Lab service (it is a folder, not a file): "
        "moved to @/etc/ploven-lab/agent.toml.untrusted-1700000000123. The defaults apply until setup runs again."},
       [&] { EXPECT_TRUE(S_ISFIFO(status_of(path("etc/ploven-lab/agent.toml.untrusted-1700000000123")).st_mode)); }},
      {"a trusted agent.toml.new beside a trusted agent.toml",
       [&] {
         make_file(kDraft);
         make_file(kSettings, kAdministrator);
       },
       {},
       [&] {
         // Being trusted does not save the draft: it is deleted without a note, while agent.toml
         // beside it is kept with its text and narrowed to 0600.
         EXPECT_FALSE(fs::exists(path(kDraft)));
         EXPECT_EQ(status_of(path(kSettings)).st_mode & 07777, 0600u);
         EXPECT_EQ(read_text(path(kSettings)), kSettings);
       }},
      {"no logs folder", [] {}, {}, [&] { EXPECT_FALSE(fs::exists(path(kLogs))); }},
      {"an untrusted log file",
       [&] {
         make_folder(kLogs);
         make_file(kLog, kAnother);
         make_file(kOldLog);
       },
       {"@/var/log/ploven-lab/agent.log was not made by setup or the PLOVEN Lab service (another account made it): "
        "moved to @/var/log/ploven-lab/agent.log.untrusted-1700000000123."},
       [&] {
         // One bad file does not condemn its folder or its neighbour: both are kept and
         // restricted. The note for the log ends right after the new path, because log files carry
         // no advice.
         EXPECT_EQ(status_of(path(kLogs)).st_mode & 07777, 0700u);
         EXPECT_EQ(status_of(path(kOldLog)).st_mode & 07777, 0600u);
         EXPECT_EQ(read_text(path("var/log/ploven-lab/agent.log.untrusted-1700000000123")), kLog);
       }},
      {"two untrusted items",
       [&] {
         // Made before the log, but it is the order of the known places that puts its note first.
         make_file(kSettings, kAnother);
         make_folder(kLogs);
         make_file(kOldLog, kAnother);
       },
       {"@/etc/ploven-lab/agent.toml was not made by setup or the PLOVEN Lab service (another account made it): "
        "moved to @/etc/ploven-lab/agent.toml.untrusted-1700000000123. The defaults apply until setup runs again.",
        "@/var/log/ploven-lab/agent.old.log was not made by setup or the PLOVEN Lab service (another account made "
        "it): moved to @/var/log/ploven-lab/agent.old.log.untrusted-1700000000123."},
       [&] {
         EXPECT_FALSE(fs::exists(path(kSettings)));
         EXPECT_FALSE(fs::exists(path(kOldLog)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one root and one stamp. A leftover from an earlier case could already hold
    // the name an item is moved to, and the next note would then end in "-2".
    fs::remove_all(path("var"));
    fs::remove_all(path("etc"));
    fs::remove_all(path("elsewhere"));
    c.found();
    auto notes = check();
    ASSERT_TRUE(notes.has_value()) << notes.error().describe();
    std::vector<std::string> want;
    for (const auto& note : c.notes) want.push_back(at_root(note));
    EXPECT_EQ(*notes, want);
    c.after();
  }
}

// A file already holds the first name, so the first move goes to "-2". The folder comes back, the
// second move goes to "-3", it comes back again, and the third look gives up without a "-4".
TEST_F(DataFolderCheck, AMoveAsideNeverReplacesAndGivesUpOnAFolderThatKeepsComingBack) {
  make_folder(kData, kAnother);
  make_file("var/lib/ploven-lab.untrusted-1700000000123", 0, 0600);
  ScriptedSecurity security({.remade_after_move = path(kData)});

  auto checked = check(security);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().describe(), at_root("@/var/lib/ploven-lab keeps changing (another account made it)"));
  // The file that held the first name still has its own text, so the rename did not replace it.
  EXPECT_EQ(read_text(path("var/lib/ploven-lab.untrusted-1700000000123")),
            "var/lib/ploven-lab.untrusted-1700000000123");
  EXPECT_TRUE(fs::is_directory(path("var/lib/ploven-lab.untrusted-1700000000123-2")));
  EXPECT_TRUE(fs::is_directory(path("var/lib/ploven-lab.untrusted-1700000000123-3")));
  EXPECT_FALSE(fs::exists(path("var/lib/ploven-lab.untrusted-1700000000123-4")));
  // The last folder to come back is left in place, still the other account's.
  EXPECT_EQ(status_of(path(kData)).st_uid, kAnother);

  // The notes of those two moves, each naming its own new name.
  make_folder("var/lib/again", kAnother);
  // A failed check returns no notes, so their wording is tested by calling move_aside directly
  // with a place and a stamp of the test's own.
  const KnownPlace again{.kind = DataItemKind::data_folder,
                         .path = path("var/lib/again"),
                         .type = ItemType::folder,
                         .advice = "Join this PC to the lab again."};
  make_file("var/lib/again.untrusted-7", 0, 0600);
  std::vector<std::string> notes;
  for (int k = 0; k < 2; ++k) {
    auto note = move_aside(security, again, "another account made it", 7);
    ASSERT_TRUE(note.has_value()) << note.error().describe();
    notes.push_back(*note);
    // The scripted fault remakes only the data folder, so this one has to be put back by hand for
    // the next round.
    make_folder("var/lib/again", kAnother);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       at_root("@/var/lib/again was not made by setup or the PLOVEN Lab service (another account made "
                               "it): moved to @/var/lib/again.untrusted-7-2. Join this PC to the lab again."),
                       at_root("@/var/lib/again was not made by setup or the PLOVEN Lab service (another account made "
                               "it): moved to @/var/lib/again.untrusted-7-3. Join this PC to the lab again.")}));
}

// Not knowing who is an administrator is an error, not a verdict. The folder would be moved aside
// if the lookup said no; as the lookup fails, the check has to stop before changing anything.
TEST_F(DataFolderCheck, AnUnansweredMembershipQuestionMovesNothing) {
  make_folder(kData, kAnother);
  make_folder(kState, kAnother);
  auto checked = check({.lookup = fail(Errc::io, "Connection refused")});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(
      checked.error().describe(),
      at_root("could not tell whether the owner of @/var/lib/ploven-lab is an administrator: Connection refused"));
  EXPECT_EQ(checked.error().code(), Errc::io);
  const auto data = status_of(path(kData));
  EXPECT_EQ(data.st_uid, kAnother);
  EXPECT_EQ(data.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::exists(path(kState)));
  // A single entry in the parent shows that nothing was renamed beside the data folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path("var/lib")), fs::directory_iterator()), 1);
}

// The faults fall into two groups. One that hits opening the state folder or reading its type or
// owner becomes the reason for moving it aside, and the check goes on; one that hits a move, a
// deletion or a restriction is returned as it is and ends the check.
TEST_F(DataFolderCheck, WhatCannotBeReadIsMovedAsideAndWhatCannotBeChangedEndsTheCheck) {
  struct Case {
    const char* name;
    ScriptedSecurity::Faults faults;
    std::string reason;  // the state folder's, when it is moved aside
    std::string error;   // "@" is the root; empty: the check succeeds
  };
  const Case cases[] = {
      {"state cannot be opened", {.open_fails = path(kState)}, "it cannot be changed: Permission denied", ""},
      {"state's type cannot be read", {.type_fails = path(kState)}, "it cannot be read: Input/output error", ""},
      {"state's owner cannot be read",
       {.owner_fails = path(kState)},
       "its owner cannot be read: Stale file handle",
       ""},
      {"agent.toml cannot be moved aside",
       {.move_fails = path(kSettings)},
       "",
       "@/etc/ploven-lab/agent.toml (another account made it) cannot be moved aside: Read-only file system"},
      {"the data folder's mode cannot be set", {.restrict_fails = path(kData)}, "", "Operation not permitted"},
      {"the draft cannot be deleted", {.remove_fails = path(kDraft)}, "", "Device or resource busy"},
  };
  // Each case starts from the same layout, in which agent.toml and the log already belong to
  // another account. A check that runs to its end therefore gives three notes: agent.toml, the
  // state folder, the log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("var"));
    fs::remove_all(path("etc"));
    make_folder(kData, 0, 0700);
    make_folder(kState);
    make_file(kDraft);
    make_file(kSettings, kAnother);
    make_folder(kLogs);
    make_file(kLog, kAnother);
    auto checked = check(c.faults);
    if (c.error.empty()) {
      ASSERT_TRUE(checked.has_value()) << checked.error().describe();
      // The state folder's note comes between agent.toml's and the log
      // file's.
      ASSERT_EQ(checked->size(), 3u);
      EXPECT_EQ((*checked)[1],
                at_root("@/var/lib/ploven-lab/state was not made by setup or the PLOVEN Lab service (" + c.reason +
                        "): moved to @/var/lib/ploven-lab/state.untrusted-1700000000123. Its lab key "
                        "may have been read: remove this PC in PLOVEN Lab and join it again with a "
                        "new code."));
      EXPECT_FALSE(fs::exists(path(kState)));
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().describe(), at_root(c.error));
      // The items after the failing one are left as they were.
      EXPECT_EQ(status_of(path(kLog)).st_uid, kAnother);
    }
  }
}

// The folder is never really made, so each look finds nothing and each attempt to make it is told
// that one exists. Attempts 0 and 1 look again and attempt 2 returns the error, which gives the
// three calls counted below.
TEST_F(DataFolderCheck, ADataFolderThatKeepsAppearingWhileBeingMadeEndsTheCheck) {
  ScriptedSecurity security({.folder_made_meanwhile = true});
  auto checked = check(security);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().code(), Errc::already_exists);
  EXPECT_EQ(checked.error().describe(), "File exists");
  EXPECT_EQ(security.folders_made, 3);
}

}  // namespace
}  // namespace lab::agent::pc
