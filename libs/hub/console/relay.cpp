#include "hub/console/relay.hpp"

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "hub/console/current_user.hpp"
#include "hub/console/departure.hpp"
#include "hub/console/login_sequence.hpp"
#include "hub/console/views.hpp"

namespace lab::hub::console {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;
using namespace asio::experimental::awaitable_operators;

constexpr const char* kSessionEnded = "Your session ended. Log in again.";

// What handling one source gave.
enum class Step : std::uint8_t {
  idle,     // the source had nothing
  handled,  // one item was handled (sent or dropped)
  end,      // the relay ends (a failed write, a closed broadcast, the close signal)
};

// The events only admins see.
bool admins_only(const pr::ConsoleEvent& event) {
  return std::holds_alternative<pr::ev::Pairing>(event) || std::holds_alternative<pr::ev::Users>(event) ||
         std::holds_alternative<pr::ev::Usage>(event);
}

class Relay {
 public:
  explicit Relay(RelayParts parts) : p_(std::move(parts)) {}

  asio::awaitable<void> run() {
    for (;;) {
      // When several sources are ready, each gets its turn first as often
      // as the others.
      const int start = static_cast<int>(random_() % kSources);
      Step step = Step::idle;
      for (int k = 0; k < kSources && step == Step::idle; ++k) {
        auto handling = take_from((start + k) % kSources);
        step = co_await std::move(handling);
      }
      if (step == Step::end) break;
      if (step == Step::handled) continue;
      auto waiting = wait_for_any();
      co_await std::move(waiting);
    }
  }

  void finish() { p_.inbox->close(); }

 private:
  static constexpr int kSources = 5;

  asio::awaitable<Step> take_from(int source) {
    switch (source) {
      case 0: {
        auto closing = close_signal();
        co_return co_await std::move(closing);
      }
      case 1: {
        auto received = p_.events.try_receive();
        if (received.kind == Received<pr::ConsoleEvent>::Kind::empty) co_return Step::idle;
        if (received.kind == Received<pr::ConsoleEvent>::Kind::closed) co_return Step::end;
        auto handling = on_event(std::move(received));
        co_return co_await std::move(handling);
      }
      case 2: {
        auto reply = p_.inbox->try_take_reply();
        if (!reply) co_return Step::idle;
        if (auto* login = std::get_if<LoggedIn>(&*reply)) {
          auto logging_in = on_login(std::move(*login));
          co_return co_await std::move(logging_in);
        }
        // Replies go out as they are: the answer to a login, or a refusal
        // before it, must reach a console that is not logged in.
        auto sending = send(std::get<pr::ConsoleEvent>(std::move(*reply)));
        co_return co_await std::move(sending);
      }
      case 3: {
        auto received = p_.pictures.try_receive();
        using Kind = Received<core::PictureItem>::Kind;
        if (received.kind == Kind::empty) co_return Step::idle;
        if (received.kind == Kind::closed) co_return Step::end;
        // Pictures missed by falling behind are not caught up.
        if (received.kind == Kind::lagged) co_return Step::handled;
        auto handling = on_picture(std::move(received.item));
        co_return co_await std::move(handling);
      }
      default: {
        auto picture = p_.inbox->try_take_picture();
        if (!picture) co_return Step::idle;
        auto handling = on_picture(std::move(*picture));
        co_return co_await std::move(handling);
      }
    }
  }

  asio::awaitable<Step> close_signal() {
    if (!close_on_ || !p_.close.settled()) co_return Step::idle;
    if (!p_.close.try_take()) {
      // The session went without asking: nothing more to listen for here.
      close_on_ = false;
      co_return Step::idle;
    }
    auto closing = p_.link->close(kLoginTooLateCode, "Log in sooner.");
    (void)co_await std::move(closing);
    co_return Step::end;
  }

  // The console's user when one is logged in; on a login found ended, the
  // departure and the one signed_out notice, and no user.
  using Checked = std::pair<Step, std::optional<core::ConsoleUser>>;
  asio::awaitable<Checked> check_user() {
    auto current = current_user(p_.hub->sessions, p_.hub->clock, *p_.login);
    if (auto* found = std::get_if<core::ConsoleUser>(&current)) co_return Checked{Step::handled, std::move(*found)};
    if (std::holds_alternative<LoginEnded>(current)) {
      auto leaving = teacher_gone(p_.hub->departure, p_.pool, p_.console);
      co_await std::move(leaving);
      auto notice = send(pr::ev::SignedOut{.reason = kSessionEnded});
      const Step sent = co_await std::move(notice);
      co_return Checked{sent, std::nullopt};
    }
    co_return Checked{Step::handled, std::nullopt};
  }

  // A login takes effect for the console's events here. What the broadcast
  // still holds was sent before it and is not for this login; the state the
  // console shows is read after it, so nothing is missed, and the events
  // sent from now on follow the login sequence.
  asio::awaitable<Step> on_login(LoggedIn login) {
    for (;;) {
      auto held = p_.events.try_receive();
      if (held.kind == Received<pr::ConsoleEvent>::Kind::empty) break;
      if (held.kind == Received<pr::ConsoleEvent>::Kind::closed) co_return Step::end;
    }
    const pr::Role role = login.result.user->role;
    effective_token_ = *login.result.token;
    auto answering = send(pr::ev::Auth{.request_id = std::move(login.request_id), .result = std::move(login.result)});
    const Step answered = co_await std::move(answering);
    if (answered == Step::end) co_return Step::end;
    auto reading = login_sequence(p_.hub->login_views, p_.pool, role);
    auto sequence = co_await std::move(reading);
    for (auto& event : sequence) {
      auto sending = send(std::move(event));
      const Step sent = co_await std::move(sending);
      if (sent == Step::end) co_return Step::end;
    }
    co_return Step::handled;
  }

  // True when events and pictures may go to this user: the login the relay
  // has announced is still the console's.
  bool effective(const core::ConsoleUser& user) const { return effective_token_ == user.token; }

  asio::awaitable<Step> on_event(Received<pr::ConsoleEvent> received) {
    auto checking = check_user();
    auto [checked, user] = co_await std::move(checking);
    if (!user || !effective(*user)) co_return checked;
    if (received.kind == Received<pr::ConsoleEvent>::Kind::lagged) {
      // In place of the missed events: the PC list as it is now.
      auto sending = send(pr::ev::Snapshot{.devices = covering_devices_view()});
      co_return co_await std::move(sending);
    }
    if (covered_by_snapshot(received)) co_return Step::handled;
    if (user->role != pr::Role::admin && admins_only(*received.item)) co_return Step::handled;
    auto sending = send(*received.item);
    co_return co_await std::move(sending);
  }

  // The PC list for a snapshot after a lag. Each change of a PC's view is
  // made before its `device` event is sent, so the events sent before the
  // list is read are of views the list holds, or older ones: those of PCs in
  // the list are skipped when the relay reaches them (covered_by_snapshot),
  // and the snapshot ends the lag instead of being followed by a ring of
  // stale events that let a busy console fall behind again.
  std::vector<pr::DeviceView> covering_devices_view() {
    covered_below_ = p_.events.sent_count();
    auto views = devices_view(p_.hub->devices);
    covered_ids_.clear();
    for (const auto& view : views) covered_ids_.insert(view.id);
    return views;
  }

  // True for a `device` event sent before the last snapshot was read, of a
  // PC the snapshot holds.
  bool covered_by_snapshot(const Received<pr::ConsoleEvent>& received) {
    if (covered_ids_.empty()) return false;
    if (received.sequence >= covered_below_) {
      covered_ids_.clear();
      return false;
    }
    const auto* device = std::get_if<pr::ev::Device>(received.item.get());
    return device && covered_ids_.contains(device->device.id);
  }

  asio::awaitable<Step> on_picture(std::shared_ptr<const core::PictureItem> picture) {
    auto checking = check_user();
    auto [checked, user] = co_await std::move(checking);
    if (!user || !effective(*user)) co_return checked;
    if (!p_.hub->watching.sees(p_.console, picture->device_id)) co_return Step::handled;
    // The frame's bytes go out as they came, shared, not copied.
    auto writing = p_.link->write_binary(std::shared_ptr<const std::string>(picture, &picture->frame));
    auto written = co_await std::move(writing);
    co_return written ? Step::handled : Step::end;
  }

  asio::awaitable<Step> send(pr::ConsoleEvent event) {
    auto writing = p_.link->write_text(pr::write_console_event(event));
    auto written = co_await std::move(writing);
    co_return written ? Step::handled : Step::end;
  }

  // Completes when some source may have something; takes nothing, so the
  // waits that lose the race lose no item.
  asio::awaitable<void> wait_for_any() {
    auto bell = p_.inbox->bell().wait();
    auto events = p_.events.ready();
    auto pictures = p_.pictures.ready();
    auto queues_or_events = std::move(bell) || std::move(events);
    auto any = std::move(queues_or_events) || std::move(pictures);
    if (!close_on_) {
      co_await std::move(any);
      co_return;
    }
    auto close = p_.close.wait();
    auto any_or_close = std::move(any) || std::move(close);
    co_await std::move(any_or_close);
  }

  RelayParts p_;
  bool close_on_ = true;
  // The login whose auth answer the relay wrote last.
  std::optional<std::string> effective_token_;
  // After a lag: the events numbered below covered_below_ that are `device`
  // events of the PCs in covered_ids_ are covered by the snapshot sent.
  std::uint64_t covered_below_ = 0;
  std::unordered_set<std::string> covered_ids_;
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace

asio::awaitable<void> console_relay(RelayParts parts) {
  auto relay = std::make_shared<Relay>(std::move(parts));
  try {
    auto running = relay->run();
    co_await std::move(running);
  } catch (...) {
    relay->finish();
    throw;
  }
  relay->finish();
}

}  // namespace lab::hub::console
