#pragma once

// The utmp file's records, read as bytes: glibc's `struct utmp` laid end to
// end. A pure reader, so that the graphical-login rule is tested on bytes a
// test writes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/session_provider.hpp"

namespace lab::platform::linux_utmp {

struct Login {
  std::int32_t pid = 0;
  std::string line;  // ut_line: "tty2", ":0", "pts/1"
  std::string user;  // ut_user
  std::string host;  // ut_host: ":0" for a local X display
  bool operator==(const Login&) const = default;
};

// The USER_PROCESS records of `bytes`, in file order; a cut last record is
// left out.
std::vector<Login> read_logins(std::string_view bytes);

// The last login of a graphical session: its line or its host names a local
// X display (":0", ":1.0"). None when there is none.
std::optional<Login> graphical_login(const std::vector<Login>& logins);

// The console session a utmp file's bytes show: the graphical login, with
// its user's uid from `uid_of` (a login whose user has no account is left
// out). Its id is the login's line, its kind "x11".
std::optional<DesktopSession> utmp_console_session(
    std::string_view bytes, const std::function<std::optional<std::uint32_t>(const std::string&)>& uid_of);

}  // namespace lab::platform::linux_utmp
