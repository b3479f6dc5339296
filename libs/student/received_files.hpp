#pragma once

// The teacher's files as the student app receives them: the one receive in
// progress, the safe and unique names the files are saved under, and the
// list the student sees. Log target pupilbay_lib::received (and
// pupilbay_lib::link for the finished receive). The file steps block on the
// disk: the link runs them on its blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/download_mark.hpp"
#include "protocol/records.hpp"
#include "protocol/session_message.hpp"
#include "student/app.hpp"

namespace lab::student {

// A step that fails with a text for the agent and the log.
template <class T = void>
using TextResult = std::expected<T, std::string>;

inline constexpr std::string_view kRenameText = "A file name is not allowed. Rename the file and try again.";
inline constexpr std::size_t kMaxOfferedName = 120;  // characters
inline constexpr int kMaxNameTries = 999;

// An open file of a receive; closing it does not flush.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  ~OpenFile();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// The one receive in progress; owned by the link.
struct FileReceive {
  OpenFile file;  // the current file, once created
  std::string share_id;
  std::string from;
  std::vector<protocol::FileOffer> files;
  std::filesystem::path folder;
  std::size_t index = 0;      // the current file
  std::uint64_t written = 0;  // bytes of the current file
  std::vector<std::filesystem::path> saved;
};

// The offer's first name that may not be saved refuses it whole: empty or
// white space only, over 120 characters, a slash, a backslash or a control
// character, or exactly "." or "..". Gives kRenameText then.
std::optional<std::string> check_offered_names(const std::vector<protocol::FileOffer>& files);

// The name an offered name is saved under, before numbering: trimmed,
// characters the desktop refuses made "_", trailing dots and spaces
// dropped ("file" when nothing is left), reserved device names prefixed
// with "_".
std::string safe_file_name(std::string_view offered);

// Whether the student may open the file straight away: a known document,
// picture, sound or video extension.
bool opens_directly(std::string_view name);

// Creates the current file under a free name ("report (2).pdf" when
// "report.pdf" exists), marks it as downloaded and records its path.
TextResult<> create_received_file(FileReceive& receive, platform::DownloadMark& mark);

// Flushes and closes every file whose bytes are all written (creating
// empty ones on the way) and moves to the next.
TextResult<> advance_received_files(FileReceive& receive, platform::DownloadMark& mark);

// Writes a piece's bytes to the current file (creating it first).
TextResult<> write_received_piece(FileReceive& receive, std::string_view data, platform::DownloadMark& mark);

// Closes the open file and deletes every file this receive saved.
void abort_received_files(FileReceive& receive);

// The finished receive: listed newest first (at most 50), announced with
// "lab://files" and the window "files"; the answer for the agent.
protocol::from_session::FilesSaved finish_received_files(StudentApp& app, FileReceive receive);

// The list as the web UI reads it: id, name, size, from, at, opens.
std::string received_list_json(const std::vector<ReceivedFile>& entries);

}  // namespace lab::student
