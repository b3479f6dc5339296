#pragma once

// The running presentation of the teacher's screen: at most one, behind
// "presentation lock".

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "protocol/actions.hpp"
#include "protocol/console.hpp"

namespace lab::hub::core {

struct Presentation {
  std::string by;             // the presenting user's account name
  std::string actor;          // the presenting user's audit actor, for the row written when its console leaves
  std::uint64_t console = 0;  // the presenting console's id
  // The PCs presented to; none means every PC.
  std::optional<std::set<std::string>> targets;
  std::uint64_t since = 0;  // ms
  std::uint32_t slide_seq = 0;
  // The newest slide frame exactly as the console sent it, shared by every
  // copy; none before the first slide.
  std::shared_ptr<const std::string> slide;
  std::uint64_t last_slide_at = 0;  // ms, 0 before the first slide
  protocol::PresentMode mode = protocol::PresentMode::full_screen;
};

// The presentation as consoles see it: the targets in ascending byte order,
// an empty list for a presentation to every PC.
protocol::PresentationView presentation_view_of(const Presentation& presentation);

// The running presentation behind the "presentation lock". Every member
// takes the lock and gives it back before it returns.
class Presenting {
 public:
  // The presentation as consoles see it; none when nobody presents.
  std::optional<protocol::PresentationView> view() const {
    auto running = presentation_.lock();
    if (!*running) return std::nullopt;
    return presentation_view_of(**running);
  }

  // Runs `fn(std::optional<Presentation>&)` with the lock held and returns
  // what it returns; `fn` must not wait or take a lock other than "devices
  // lock" (which comes after this one).
  template <class Fn>
  std::invoke_result_t<Fn&, std::optional<Presentation>&> with(Fn&& fn) {
    auto running = presentation_.lock();
    return fn(*running);
  }

 private:
  mutable NamedLock<std::optional<Presentation>> presentation_{"presentation lock", HubLock::presentation};
};

}  // namespace lab::hub::core
