#include "student/received_files.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/testing/log_capture.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "student/testing/recording_shell.hpp"

namespace lab::student {
namespace {

using testing::FailingMark;
using testing::RecordingShell;

FileReceive receive_of(const std::filesystem::path& folder, std::vector<protocol::FileOffer> files,
                       std::string share_id = "s1") {
  return FileReceive{.share_id = std::move(share_id), .from = "Ms Dara", .files = std::move(files), .folder = folder};
}

// Saves one file the way the link does: created, written, closed.
TextResult<std::filesystem::path> save(const std::filesystem::path& folder, const std::string& name,
                                       std::string_view bytes, platform::DownloadMark& mark) {
  auto receive = receive_of(folder, {{.name = name, .size = bytes.size()}});
  if (auto advanced = advance_received_files(receive, mark); !advanced) return std::unexpected(advanced.error());
  if (!bytes.empty()) {
    if (auto wrote = write_received_piece(receive, bytes, mark); !wrote) return std::unexpected(wrote.error());
    if (auto advanced = advance_received_files(receive, mark); !advanced) return std::unexpected(advanced.error());
  }
  EXPECT_EQ(receive.index, 1u);
  return receive.saved.at(0);
}

TEST(ReceivedFiles, NamesAreMadeSafeAndNeverOverwrite) {
  struct Case {
    std::vector<std::string> offered;  // saved in this order into one folder
    std::string want;                  // the last one's name
  };
  const Case kCases[] = {
      {{"report.pdf", "report.pdf", "report.pdf"}, "report (3).pdf"},
      {{"a:b?.txt"}, "a_b_.txt"},
      {{"notes. . "}, "notes"},
      {{"..."}, "file"},
      {{"  plan.docx  "}, "plan.docx"},
      {{"CON.txt"}, "_CON.txt"},
      {{"lpt1"}, "_lpt1"},
      {{"com10.txt"}, "com10.txt"},
      {{"CONSOLE.txt"}, "CONSOLE.txt"},
      {{"COM"}, "COM"},
      {{".profile", ".profile"}, ".profile (2)"},
      {{"a.tar.gz", "a.tar.gz"}, "a.tar (2).gz"},
      {{"x\x7fy\xc2\x85z|*"}, "x_y_z__"},
  };
  FailingMark mark;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    TempFolder folder;
    std::filesystem::path last;
    for (const auto& name : c.offered) {
      auto saved = save(folder.path(), name, "bytes of " + name, mark);
      ASSERT_TRUE(saved) << saved.error();
      last = *saved;
    }
    EXPECT_EQ(last.filename().string(), c.want);
    // The first copy keeps its own bytes.
    EXPECT_EQ(files::read_file(last).value_or(""), "bytes of " + c.offered.back());
  }
}

TEST(ReceivedFiles, TheThousandthCopyIsRefused) {
  TempFolder folder;
  FailingMark mark;
  for (int i = 0; i < kMaxNameTries; ++i) ASSERT_TRUE(save(folder.path(), "x.txt", "", mark)) << i;
  auto refused = save(folder.path(), "x.txt", "", mark);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many files called x.txt already");
}

TEST(ReceivedFiles, AFailedMarkKeepsTheFileWithAWarning) {
  agent::testing::LogCapture logs;
  TempFolder folder;
  FailingMark mark(true);
  auto saved = save(folder.path(), "notes.txt", "text", mark);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(files::read_file(*saved).value_or(""), "text");
  EXPECT_EQ(logs.count("could not mark the file as from the internet: no stream here"), 1u);
}

TEST(ReceivedFiles, OffersWithABadNameAreRefusedWhole) {
  struct Case {
    std::string name;
    bool refused;
  };
  const Case kCases[] = {
      {std::string(121, 'a'), true},
      {std::string(120, 'a'), false},
      {"..", true},
      {".", true},
      {"a\tb", true},
      {"a..b", false},
      {"  ", true},
      {"", true},
      {"a/b", true},
      {"a\\b", true},
      {"\xc2\x9f", true},
      {"\xe1\x9e\x80", false},  // one Khmer character
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<protocol::FileOffer> files{{.name = "fine.txt", .size = 1}, {.name = c.name, .size = 1}};
    const auto refused = check_offered_names(files);
    EXPECT_EQ(refused.has_value(), c.refused);
    if (refused) {
      EXPECT_EQ(*refused, kRenameText);
    }
  }
}

TEST(ReceivedFiles, WhichFilesOpenDirectly) {
  struct Case {
    std::string_view name;
    bool opens;
  };
  constexpr Case kCases[] = {
      {"Photo.JPG", true}, {"song.mp3", true}, {"a.tar.MPEG", true}, {"setup.exe", false}, {".pdf", false},
      {"pdf", false},      {"a.pdf.", false},  {"a.pdf ", false},    {"a:b.pdf", false},   {"report.docx", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(opens_directly(c.name), c.opens);
  }
}

class FinishedFiles : public ::testing::Test {
 protected:
  boost::asio::io_context io_;
  TempFolder folder_;
  ManualClock clock_;
  BlockingPool pool_{1};
  AppState state_{io_.get_executor()};
  std::shared_ptr<RecordingShell> shell_ = std::make_shared<RecordingShell>();
  std::shared_ptr<FailingMark> mark_ = std::make_shared<FailingMark>();
  StudentApp app_{.state = state_,
                  .shell = shell_,
                  .pictures = std::make_shared<NoPictures>(),
                  .input = std::make_shared<DroppedInput>(),
                  .opener = nullptr,
                  .folders = nullptr,
                  .mark = mark_,
                  .clock = clock_,
                  .pool = pool_};

  protocol::from_session::FilesSaved finish(const std::string& share_id, std::size_t files) {
    std::vector<protocol::FileOffer> offered;
    for (std::size_t i = 0; i < files; ++i) offered.push_back({.name = "f" + std::to_string(i) + ".txt", .size = 0});
    auto receive = receive_of(folder_.path(), offered, share_id);
    EXPECT_TRUE(advance_received_files(receive, *mark_));
    return finish_received_files(app_, std::move(receive));
  }
};

TEST_F(FinishedFiles, EmptyFilesAreSavedListedAndAnnounced) {
  clock_.set_wall_ms(1'700'000'000'123);
  const auto saved = finish("s9", 2);
  EXPECT_EQ(saved.share_id, "s9");
  EXPECT_FALSE(saved.error);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "f1.txt"));
  const auto announced = shell_->emitted("lab://files");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].json,
            R"([{"id":"s9-0","name":"f0.txt","size":0,"from":"Ms Dara","at":1700000000123,"opens":true},)"
            R"({"id":"s9-1","name":"f1.txt","size":0,"from":"Ms Dara","at":1700000000123,"opens":true}])");
  ASSERT_EQ(shell_->windows().size(), 1u);
  EXPECT_EQ(shell_->windows()[0],
            (AppWindow{.label = "files", .title = "ឯកសារពីគ្រូ · Files from your teacher", .width = 480, .height = 440}));
}

TEST_F(FinishedFiles, TheListKeepsTheFiftyNewestInOfferOrder) {
  for (int share = 0; share < 20; ++share) finish("s" + std::to_string(share), 3);
  auto listed = state_.received.lock();
  ASSERT_EQ(listed->size(), 50u);
  EXPECT_EQ((*listed)[0].id, "s19-0");
  EXPECT_EQ((*listed)[1].id, "s19-1");
  EXPECT_EQ((*listed)[2].id, "s19-2");
  EXPECT_EQ((*listed)[3].id, "s18-0");
  EXPECT_EQ(listed->back().id, "s3-1");  // 60 made, the oldest ten gone
}

TEST(ReceivedFiles, AnAbortDeletesWhatTheReceiveSaved) {
  TempFolder folder;
  FailingMark mark;
  auto receive = receive_of(folder.path(), {{.name = "a.txt", .size = 0}, {.name = "b.txt", .size = 5}});
  ASSERT_TRUE(advance_received_files(receive, mark));
  ASSERT_TRUE(write_received_piece(receive, "bc", mark));
  ASSERT_EQ(receive.saved.size(), 2u);
  abort_received_files(receive);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace lab::student
