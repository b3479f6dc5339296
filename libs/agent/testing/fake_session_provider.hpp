#pragma once

// A SessionProvider with a chosen console session (or nobody) and a chosen
// administrator answer; counts the look-ups, and can make them fail (throw,
// as a failed system call's job would). Thread-safe.

#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/session_provider.hpp"

namespace lab::agent::testing {

class FakeSessionProvider final : public platform::SessionProvider {
 public:
  // A console session of `user` with uid `uid`.
  static platform::DesktopSession console(std::string user, std::uint32_t uid) {
    return {.id = "c1", .user = std::move(user), .kind = "x11", .desktop = "xfce", .session_id = uid, .active = true};
  }

  void set_console(std::optional<platform::DesktopSession> session) {
    std::lock_guard lock(mutex_);
    console_ = std::move(session);
  }
  // While set, list_desktop_sessions throws.
  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  void set_admin(platform::AdminAnswer answer) {
    std::lock_guard lock(mutex_);
    admin_ = answer;
  }
  int lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }
  int admin_questions() const {
    std::lock_guard lock(mutex_);
    return admin_questions_;
  }

  std::vector<platform::DesktopSession> list_desktop_sessions() override {
    std::lock_guard lock(mutex_);
    ++lookups_;
    if (failing_) throw std::runtime_error("the session query failed");
    if (!console_) return {};
    return {*console_};
  }
  platform::AdminAnswer console_user_is_admin() override {
    std::lock_guard lock(mutex_);
    ++admin_questions_;
    return console_ ? admin_ : platform::AdminAnswer::unknown;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<platform::DesktopSession> console_;
  platform::AdminAnswer admin_ = platform::AdminAnswer::no;
  bool failing_ = false;
  int lookups_ = 0;
  int admin_questions_ = 0;
};

}  // namespace lab::agent::testing
