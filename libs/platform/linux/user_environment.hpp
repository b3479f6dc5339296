#pragma once

// The environment the launcher gives the student app: made for the user
// from the account and the session, with nothing of the agent's. Pure, so
// the rule is tested without an account or a display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lab::platform::linux_launch {

// The programs the student app may find by name.
inline constexpr std::string_view kUserPath = "/usr/local/bin:/usr/bin:/bin";

struct Account {
  std::string name;
  std::string home;
  std::string shell;
};

// What the signed-in session adds: its X display (sd-login), the X
// authority file its leader was given, and the user's runtime folder when
// it exists.
struct SessionSurroundings {
  std::optional<std::string> display;
  std::optional<std::string> xauthority;
  std::optional<std::string> runtime_dir;
};

// "NAME=value" entries: HOME, USER, LOGNAME, SHELL, PATH, XDG_RUNTIME_DIR,
// DISPLAY and XAUTHORITY when known, PUPILBAY_FROM_AGENT=1.
std::vector<std::string> user_environment(const Account& account, const SessionSurroundings& session);

// The value of XAUTHORITY in a process's environment as /proc/<pid>/environ
// holds it (NUL-separated "NAME=value" entries); none when absent or empty.
std::optional<std::string> xauthority_in(std::string_view environ_bytes);

}  // namespace lab::platform::linux_launch
