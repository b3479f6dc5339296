// execute_command: a teacher's command carried out on this PC, answered
// with its ack (and hand_lowered for a lowered hand) and a state report.

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "agent/pc/pc_context.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/text.hpp"
#include "protocol/session_message.hpp"
#include "protocol/site_names.hpp"
#include "protocol/validation.hpp"

namespace lab::agent::pc {

namespace asio = boost::asio;
namespace am = protocol::agent_message;
namespace act = protocol::action;

namespace {

const log::Logger kLog{"lab_agent"};

// In milliseconds of the hub's clock. An age of exactly 30,000 still runs; 30,001 is expired.
constexpr std::uint64_t kCommandLifeMs = 30'000;
constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kMaxManifestBytes = 4096;
constexpr std::size_t kMaxSignatureBytes = 200;
constexpr std::string_view kNoApp = "the student app is not running on this PC (is anyone logged in?)";
constexpr std::string_view kNoWebRules = "not built on this PC yet";
constexpr std::string_view kNoUpdates = "this PC does not take updates from the hub";

// Cuts the text into single code points and trims each one: a piece that trims to nothing is white
// space. This way it agrees with trim_white_space on what counts, beyond ASCII too.
bool has_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    if (!text::next_code_point(text, at)) {
      // Bytes that do not decode may leave `at` where it was; stepping over one byte keeps the
      // loop from running forever.
      if (at == start) ++at;
      continue;
    }
    if (text::trim_white_space(text.substr(start, at - start)).empty()) return true;
  }
  return false;
}

std::optional<std::string> check_length(std::string_view text) {
  auto checked = protocol::check_message_length(text);
  if (!checked) return checked.error().detail();
  return std::nullopt;
}

std::optional<std::string> check_url(const std::string& url) {
  if (url.size() > kMaxUrlBytes) return fmt::format("URL is longer than {} characters", kMaxUrlBytes);
  const auto lowered = text::ascii_lower(text::trim_white_space(url));
  // A view into `lowered`, which must therefore stay a named variable for as long as this is used.
  std::string_view rest;
  if (lowered.starts_with("https://")) {
    rest = std::string_view(lowered).substr(8);
  } else if (lowered.starts_with("http://")) {
    rest = std::string_view(lowered).substr(7);
  } else {
    return "only http:// and https:// websites can be opened";
  }
  if (rest.empty() || rest.front() == '/') return "website address is not valid";
  // Looks at the address as received, not the trimmed copy, so a space in front or behind is
  // refused as well as one in the middle.
  if (has_white_space(url)) return "website address is not valid";
  return std::nullopt;
}

// The hub's present time: this PC's clock and the offset of the last
// welcome; 0 when that is not positive.
std::uint64_t hub_now(std::uint64_t own_ms, std::int64_t offset_ms) {
  // Summed in 128 bits because a negative offset would wrap in unsigned 64-bit arithmetic: 1,000
  // with an offset of -5,000 gives -4,000 here, and so 0.
  const __int128 sum = static_cast<__int128>(own_ms) + offset_ms;
  if (sum <= 0) return 0;
  if (sum > static_cast<__int128>(UINT64_MAX)) return UINT64_MAX;
  return static_cast<std::uint64_t>(sum);
}

}  // namespace

// Judges the command by its content alone and changes nothing, so a refused command has no effect.
// Actions with no case of their own fall to the last lambda and pass; a new action that carries
// text or data needs its own case here.
std::optional<std::string> check_action(const protocol::Action& action) {
  return std::visit(
      overload{
          [](const act::Lock& lock) -> std::optional<std::string> {
            // A blank message passes, unlike in act::Message; lock_screen then locks without a
            // text.
            return lock.message ? check_length(*lock.message) : std::nullopt;
          },
          [](const act::Message& message) -> std::optional<std::string> {
            if (text::trim_white_space(message.text).empty()) return "message is empty";
            return check_length(message.text);
          },
          [](const act::OpenUrl& open) { return check_url(open.url); },
          [](const act::BlockSites& sites) { return protocol::validate_block_sites(sites.sites); },
          [](const act::Update& update) -> std::optional<std::string> {
            // Only the sizes are looked at here; the content goes on to accept_update.
            if (update.manifest.size() > kMaxManifestBytes || update.signature.size() > kMaxSignatureBytes) {
              return "update is too large to be a manifest";
            }
            return std::nullopt;
          },
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      action);
}

namespace {

// The effects. Each gives the ack's error text, or none.
class Effects {
 public:
  // Holds references only, so the context and the link must outlive every wait inside run.
  Effects(PcContext& context, link::HubLink& link) : context_(context), link_(link) {}

  // Takes the action by value, so it lives in the coroutine frame across the waits. Update is what
  // remains at the end, and std::get throws for anything else: a new action must be handled before
  // that point.
  asio::awaitable<std::optional<std::string>> run(protocol::Action action) {
    if (auto* lock = std::get_if<act::Lock>(&action)) co_return lock_screen(*lock);
    if (std::holds_alternative<act::Unlock>(action)) {
      set_lock(false, std::nullopt, false);
      co_return std::nullopt;
    }
    if (auto* message = std::get_if<act::Message>(&action)) co_return send_message(message->text);
    if (auto* open = std::get_if<act::OpenUrl>(&action)) co_return open_url(open->url);
    if (auto* power = std::get_if<act::Power>(&action)) {
      auto requesting = request_power_action(context_, power->op);
      co_return co_await std::move(requesting);
    }
    if (std::holds_alternative<act::CancelPower>(action)) {
      cancel_power_action(context_);
      co_return std::nullopt;
    }
    if (std::holds_alternative<act::LowerHand>(action)) {
      // The raised hand is held twice, on the link and in the sessions' status, and both are
      // cleared together.
      link_.hand = link::Hand{};
      context_.sessions()->set_status_hand(std::nullopt);
      co_return std::nullopt;
    }
    if (std::holds_alternative<act::Internet>(action) || std::holds_alternative<act::BlockSites>(action)) {
      const WebTools* web = context_.parts().web.get();
      if (!web) {
        // A PC control made without the web tools (tests of other steps).
        if (!context_.parts().is_admin) co_return std::string(kNeedsService);
        co_return std::string(kNoWebRules);
      }
      // The tools, the probes and the hosts file block: the pool runs them
      // while the link's task waits, the context's only other user.
      WebState* state = &context_;
      if (auto* internet = std::get_if<act::Internet>(&action)) {
        const bool on = internet->on;
        auto running =
            blocking(context_.parts().pool, [state, web, on] { return run_internet_action(*state, *web, on); });
        co_return co_await std::move(running);
      }
      auto sites = std::get<act::BlockSites>(std::move(action)).sites;
      auto running = blocking(context_.parts().pool, [state, web, sites = std::move(sites)]() mutable {
        return run_block_sites_action(*state, *web, std::move(sites));
      });
      co_return co_await std::move(running);
    }
    const auto& update = std::get<act::Update>(action);
    // An empty accept_update means that this PC refuses updates.
    if (!context_.parts().accept_update) co_return std::string(kNoUpdates);
    co_return context_.parts().accept_update(link_, update);
  }

 private:
  // Sets the lock fields and sends the status when it changed. The number
  // of apps of the console's user (all apps when nobody is known), and
  // whether the console's user is known.
  struct Seen {
    std::size_t apps = 0;
    bool console_known = false;
  };
  Seen set_lock(bool locked, std::optional<std::string> message, bool blank) {
    // Looked up before the record is locked, so the lookup does not run while the lock is held.
    auto console = current_desktop_session(context_.console_cache, *context_.parts().desktop, context_.parts().clock);
    auto record = context_.sessions()->lock();
    // A copy from before the change; repeating a lock with the same fields then sends no new
    // status.
    const auto before = record->status;
    record->status.locked = locked;
    record->status.lock_message = std::move(message);
    record->status.blank = blank;
    if (session::status_changed(before, record->status)) session::broadcast_status(*record);
    Seen seen{.console_known = console.has_value()};
    for (const auto& [id, app] : record->apps) {
      // With the console's user in session 2 and apps in sessions 2 and 3 the count is 1; with no
      // known user it is 2.
      if (!console || app.info.session_id == console->session_id) ++seen.apps;
    }
    return seen;
  }

  // The lock is set before the apps are counted, so an error from here means that the student may
  // not see it, not that it was left out. A message of white space alone is dropped; any other is
  // kept untrimmed.
  std::optional<std::string> lock_screen(const act::Lock& lock) {
    std::optional<std::string> message;
    if (lock.message && !text::trim_white_space(*lock.message).empty()) message = lock.message;
    const auto seen = set_lock(true, std::move(message), lock.blank);
    // The status waits for the next app either way; but a student signed
    // in at the screen with no app of theirs does not see the lock, and the
    // teacher is told so. Nobody signed in: nobody is there to see it.
    if (seen.console_known && seen.apps == 0) return std::string(kNoApp);
    return std::nullopt;
  }

  std::optional<std::string> send_message(const std::string& text) {
    const auto& clock = context_.parts().clock;
    auto record = context_.sessions()->lock();
    if (record->apps.empty()) return std::string(kNoApp);
    // Raised under the lock, so two messages in the same millisecond still get different ids, such
    // as "5000-7" and "5000-8".
    const auto counter = ++record->message_counter;
    const auto id = fmt::format("{}-{}", clock.wall_ms(), counter);
    protocol::ToSession message = protocol::to_session::Message{.id = id, .text = text, .at = clock.wall_ms()};
    // Encoded once; the apps share the one constant frame.
    session::send_frame_to_apps(*record, std::make_shared<const std::string>(protocol::encode_to_session(message)));
    return std::nullopt;
  }

  // Success means that the frame was passed on for the apps; nothing here waits for a page to
  // open.
  std::optional<std::string> open_url(const std::string& url) {
    auto record = context_.sessions()->lock();
    if (record->apps.empty()) return std::string(kNoApp);
    protocol::ToSession message = protocol::to_session::OpenUrl{.url = url};
    session::send_frame_to_apps(*record, std::make_shared<const std::string>(protocol::encode_to_session(message)));
    return std::nullopt;
  }

  PcContext& context_;
  link::HubLink& link_;
};

}  // namespace

asio::awaitable<std::vector<protocol::AgentMessage>> PcContext::execute_command(link::HubLink& link,
                                                                                protocol::Command command) {
  // The name and `lowered_hand` are taken now because the action is moved into run below, while
  // the log lines and the answers still need them.
  const std::string name(protocol::action_name(command.action));
  const auto now = hub_now(parts_.clock.wall_ms(), link.clock_offset_ms);
  // A command issued later than the hub time reckoned here counts as age 0; the plain unsigned
  // subtraction would wrap to a huge age and expire it.
  const std::uint64_t age = now > command.issued_at ? now - command.issued_at : 0;
  const bool lowered_hand = std::holds_alternative<act::LowerHand>(command.action);

  std::optional<std::string> error;
  if (age > kCommandLifeMs) {
    error = "command expired before it arrived";
  } else if (auto refused = check_action(command.action)) {
    error = std::move(refused);
  } else {
    Effects effects(*this, link);
    auto running = effects.run(std::move(command.action));
    error = co_await std::move(running);
  }

  if (error) {
    kLog.warn("command failed: {} action={} id={}", *error, name, command.id);
  } else {
    kLog.info("command done action={} id={}", name, command.id);
  }
  std::vector<protocol::AgentMessage> answers;
  answers.emplace_back(am::Ack{.ack = {.command_id = command.id, .ok = !error, .error = error}});
  if (lowered_hand) answers.emplace_back(am::HandLowered{});
  // Built after the action has run, so the report shows its result; it goes out after a failure
  // too.
  answers.emplace_back(am::State{.state = build_agent_state()});
  co_return answers;
}

}  // namespace lab::agent::pc
