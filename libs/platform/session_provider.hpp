#pragma once

// Who is signed in at this PC's own screen and keyboard (the console), and
// whether that user is an administrator. Only the console's session counts:
// remote sessions are never listed.
//
// Here the answer comes from logind through sd-login, which starts no
// process (the active session of seat0 unless it is remote, its uid, type
// and desktop); where logind keeps no seats folder, from the utmp entry of a
// graphical login. The user's name is the uid's account name. An
// administrator is uid 0 or a member of the group sudo or wheel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lab::platform {

// One signed-in desktop session. `id` is logind's session id (Windows: the
// session number), `kind` its type ("x11", "wayland"; Windows: "windows"),
// `desktop` its desktop; `session_id` is the user's uid here (so it matches
// the student app's peer uid) and the Windows session there.
struct DesktopSession {
  std::string id;
  std::string user;  // never empty
  std::string kind;
  std::string desktop;
  std::uint32_t session_id = 0;
  bool active = true;
  bool operator==(const DesktopSession&) const = default;
};

enum class AdminAnswer : std::uint8_t { yes, no, unknown };

class SessionProvider {
 public:
  virtual ~SessionProvider() = default;
  // The console's session, when somebody is signed in to it: zero or one
  // entry. Blocking (short system calls).
  virtual std::vector<DesktopSession> list_desktop_sessions() = 0;
  // Whether the user signed in at the console is an administrator; unknown
  // when nobody is, or the look-up fails. Blocking.
  virtual AdminAnswer console_user_is_admin() = 0;
};

// This platform's provider.
std::unique_ptr<SessionProvider> make_session_provider();

// Whether the agent's own process may act as the PC's administrator: the
// effective uid is 0 here, an elevated token on Windows.
bool is_admin();

}  // namespace lab::platform
