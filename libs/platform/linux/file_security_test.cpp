#include "platform/file_security.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "base/temp_folder.hpp"
#include "base/testing/log_lines.hpp"

namespace lab::platform {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  auto content = files::read_file(path);
  return content ? *content : "<unreadable>";
}

struct stat status_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

mode_t mode_of(const fs::path& path) {
  return status_of(path).st_mode & 07777;
}

const std::string kMe = std::to_string(::geteuid());

TEST(FileSecurity, OpensEachItemAsItself) {
  TempFolder folder;
  fs::create_directory(folder / "folder");
  write_text(folder / "file", "x");
  fs::create_directory_symlink(folder / "folder", folder / "link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto socket_path = (folder / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  struct Case {
    const char* name;
    std::optional<ItemType> want;  // none: nothing there
  };
  const Case cases[] = {
      {"folder", ItemType::folder}, {"file", ItemType::file},     {"link", ItemType::link},
      {"dangling", ItemType::link}, {"pipe", ItemType::other},    {"socket", ItemType::other},
      {"missing", std::nullopt},    {"file/below", std::nullopt},
  };
  auto security = make_file_security();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pipe opened for reading would wait here for a writer that never
    // comes.
    auto opened = security->open(folder / c.name);
    ASSERT_TRUE(opened.has_value()) << opened.error().describe();
    ASSERT_EQ(*opened != nullptr, c.want.has_value());
    if (!c.want) continue;
    auto type = (*opened)->type();
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(*type, *c.want);
    auto owner = (*opened)->owner();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(*owner, kMe);
  }
  ::close(listener);
}

TEST(FileSecurity, RestrictsTheOpenedItemNotWhatHasItsNameNow) {
  struct Case {
    ItemType type;
    mode_t want;
  };
  for (const auto& c : {Case{ItemType::folder, 0700}, Case{ItemType::file, 0600}}) {
    SCOPED_TRACE(c.want);
    TempFolder folder;
    auto make = [&](const fs::path& path) {
      if (c.type == ItemType::folder) {
        fs::create_directory(path);
      } else {
        write_text(path, "x");
      }
      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    };
    make(folder / "item");
    auto security = make_file_security();
    auto opened = security->open(folder / "item");
    ASSERT_TRUE(opened.has_value() && *opened);
    fs::rename(folder / "item", folder / "moved");
    make(folder / "item");

    auto restricted = (*opened)->restrict_access(c.type);
    ASSERT_TRUE(restricted.has_value()) << restricted.error().describe();
    EXPECT_EQ(mode_of(folder / "moved"), c.want);
    EXPECT_EQ(mode_of(folder / "item"), 0755u);
  }
}

TEST(FileSecurity, MakesAPrivateFolderBelowPublicParents) {
  TempFolder folder;
  const auto made = folder / "var/lib/data";
  // The process's umask takes no bits from what is asked for.
  const mode_t umask_before = ::umask(0777);
  auto security = make_file_security();
  auto first = security->make_folder(made);
  auto again = security->make_folder(made);
  ::umask(umask_before);
  ASSERT_TRUE(first.has_value()) << first.error().describe();
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of(folder / "var"), 0755u);
  EXPECT_EQ(mode_of(folder / "var/lib"), 0755u);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), Errc::already_exists);
  EXPECT_EQ(again.error().detail(), "File exists");
}

TEST(FileSecurity, MovesWithoutReplacing) {
  TempFolder folder;
  write_text(folder / "item", "item");
  write_text(folder / "taken", "taken");
  auto security = make_file_security();

  auto refused = security->move_without_replacing(folder / "item", folder / "taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), Errc::already_exists);
  EXPECT_EQ(read_text(folder / "item"), "item");
  EXPECT_EQ(read_text(folder / "taken"), "taken");

  ASSERT_TRUE(security->move_without_replacing(folder / "item", folder / "free").has_value());
  EXPECT_FALSE(fs::exists(folder / "item"));
  EXPECT_EQ(read_text(folder / "free"), "item");

  auto gone = security->move_without_replacing(folder / "item", folder / "other");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), Errc::io);
  EXPECT_EQ(gone.error().detail(), "No such file or directory");
}

TEST(FileSecurity, TrustsTheSystemAndTheAdministrators) {
  struct Case {
    const char* owner;
    Result<bool> answer;  // the lookup's
    Result<bool> want;
    bool asked;
  };
  const Case cases[] = {
      {"0", false, true, false},
      {"4242", true, true, true},
      {"65534", false, false, true},
      {"65534", fail(Errc::io, "the directory server is away"), fail(Errc::io, "the directory server is away"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    std::optional<std::string> asked;
    auto security = make_file_security([&](const std::string& owner) {
      asked = owner;
      return c.answer;
    });
    auto trusted = security->trusts(c.owner);
    ASSERT_EQ(trusted.has_value(), c.want.has_value());
    if (trusted) {
      EXPECT_EQ(*trusted, *c.want);
    } else {
      EXPECT_EQ(trusted.error().describe(), c.want.error().describe());
    }
    EXPECT_EQ(asked.has_value(), c.asked);
    if (asked) {
      EXPECT_EQ(*asked, c.owner);
    }
  }
}

TEST(FileSecurity, TheAccountDatabaseKnowsNoAdministratorWithoutAnAccount) {
  auto security = make_file_security();
  // No account has this uid; "nobody" is in neither sudo nor wheel.
  for (const char* owner : {"3999999", "65534"}) {
    SCOPED_TRACE(owner);
    auto trusted = security->trusts(owner);
    ASSERT_TRUE(trusted.has_value()) << trusted.error().describe();
    EXPECT_FALSE(*trusted);
  }
}

TEST(LockDownFolder, LeavesTheFolderToRootOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to root needs root";
  TempFolder folder;
  const auto state = folder / "state";
  fs::create_directory(state);
  ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(state.c_str(), 0775), 0);
  testing::LogLines log;
  lock_down_folder(state);
  const auto info = status_of(state);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(log.starting(log::Level::warn, "could not restrict").empty());
}

TEST(LockDownFolder, WarnsWhenItCannot) {
  TempFolder folder;
  const auto target = folder / "target";
  fs::create_directory(target);
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  fs::create_directory_symlink(target, folder / "link");
  struct Case {
    fs::path folder;
    const char* cause;
  };
  const Case cases[] = {
      {folder / "missing", "No such file or directory"},
      {folder / "link", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.filename().string());
    testing::LogLines log;
    lock_down_folder(c.folder);
    const auto warnings = log.starting(log::Level::warn, "could not restrict");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "could not restrict " + c.folder.string() + ": " + c.cause);
    EXPECT_EQ(warnings[0].target, "lab_agent::win");
  }
  EXPECT_EQ(mode_of(target), 0755u) << "the link was followed";
}

}  // namespace
}  // namespace lab::platform
