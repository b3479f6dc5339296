#pragma once

// Starting the student app as the user signed in at the console, from the
// agent (root here, a service on Windows).
//
// Here the account comes from the session's uid and the program runs in a
// session of its own, with /dev/null for its standard streams, none of the
// agent's descriptors, the account's groups, ids and a fresh environment
// made for the user (HOME, USER, LOGNAME, SHELL, a fixed PATH,
// XDG_RUNTIME_DIR when the user has one, the session's DISPLAY and
// XAUTHORITY, and PUPILBAY_FROM_AGENT=1), in the program's folder and without
// arguments. Nothing of the agent's environment reaches it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/session_provider.hpp"

namespace lab::platform {

// How a started program ended: its exit code, or none when a signal ended it
// (Windows: always a code).
struct AppEnd {
  std::optional<int> exit_code;
  bool operator==(const AppEnd&) const = default;
};

// A process the launcher started. Destroying it neither ends nor waits for
// the process. Use from one thread at a time.
class StartedApp {
 public:
  virtual ~StartedApp() = default;
  // The process id.
  virtual std::uint32_t process_id() const = 0;
  // Its end when it has ended, collecting it (here waitpid on this pid
  // alone, never on any child); none while it runs. Does not wait. After an
  // end has been given, none.
  virtual std::optional<AppEnd> collect() = 0;
  // Ends it at once (SIGKILL here, TerminateProcess on Windows) and collects
  // it. Blocking, briefly.
  virtual AppEnd end_and_collect() = 0;
};

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Starts `program` as the user of `session` (its `session_id`: the uid
  // here). Errors: "no user token for session {}: {}" when the account
  // cannot be found, "could not start {}: {}" when the process cannot be
  // made or the program cannot run. Blocking (account look-ups, the
  // session's leader over the system bus): call it on a blocking pool.
  [[nodiscard]] virtual Result<std::unique_ptr<StartedApp>> start_in_session(const std::filesystem::path& program,
                                                                             const DesktopSession& session) = 0;
};

// This platform's launcher.
std::unique_ptr<AppLauncher> make_app_launcher();

// The student app's file name ("pupilbay" here, "pupilbay.exe" on Windows).
std::string student_app_file_name();

// The full path of this process's own program; none when it cannot be read.
std::optional<std::filesystem::path> own_program_path();

}  // namespace lab::platform
