#include "platform/linux/utmp_reader.hpp"

#include <utmp.h>

#include <cstring>

namespace lab::platform::linux_utmp {
namespace {

// A fixed-size field up to its first NUL.
template <std::size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, ::strnlen(text, N));
}

bool names_display(std::string_view text) {
  return text.size() >= 2 && text[0] == ':' && text[1] >= '0' && text[1] <= '9';
}

}  // namespace

std::vector<Login> read_logins(std::string_view bytes) {
  std::vector<Login> logins;
  for (std::size_t at = 0; at + sizeof(struct utmp) <= bytes.size(); at += sizeof(struct utmp)) {
    struct utmp record {};
    std::memcpy(&record, bytes.data() + at, sizeof record);
    if (record.ut_type != USER_PROCESS) continue;
    logins.push_back({.pid = record.ut_pid,
                      .line = field(record.ut_line),
                      .user = field(record.ut_user),
                      .host = field(record.ut_host)});
  }
  return logins;
}

std::optional<Login> graphical_login(const std::vector<Login>& logins) {
  std::optional<Login> found;
  for (const auto& login : logins) {
    if (login.user.empty()) continue;
    if (names_display(login.line) || names_display(login.host)) found = login;
  }
  return found;
}

std::optional<DesktopSession> utmp_console_session(
    std::string_view bytes, const std::function<std::optional<std::uint32_t>(const std::string&)>& uid_of) {
  auto login = graphical_login(read_logins(bytes));
  if (!login) return std::nullopt;
  auto uid = uid_of(login->user);
  if (!uid) return std::nullopt;
  return DesktopSession{
      .id = login->line, .user = login->user, .kind = "x11", .desktop = "", .session_id = *uid, .active = true};
}

}  // namespace lab::platform::linux_utmp
