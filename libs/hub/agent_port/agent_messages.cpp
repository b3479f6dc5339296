/*
 * Applies what an online PC sends to the hub's shared state. handle_agent_message picks a helper
 * by the message's type. State reports and hand changes go through change_record, which edits the
 * PC's record and tells the consoles; acks go to the pending commands, and delivery answers to the
 * share's target. Records and targets are changed on the calling coroutine, and only then does
 * usage or share work move to the blocking pool. Messages that don't fit, such as a late ack, are
 * logged or dropped.
 */
#include "hub/agent_port/agent_messages.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/text.hpp"
#include "hub/pcs/device_records.hpp"
#include "hub/shares/share_settling.hpp"

namespace lab::hub::agent_port {

namespace asio = boost::asio;
namespace am = protocol::agent_message;

namespace {

const log::Logger kLog{"lab_hub"};
const log::Logger kSharesLog{"lab_hub::shares"};
constexpr std::size_t kFailureChars = 500;

std::string_view status_name(protocol::DeliveryStatus status) {
  switch (status) {
    case protocol::DeliveryStatus::sending: return "Sending";
    case protocol::DeliveryStatus::waiting: return "Waiting";
    case protocol::DeliveryStatus::delivered: return "Delivered";
    case protocol::DeliveryStatus::failed: return "Failed";
  }
  // Reached only by a value outside the enumerators; it keeps the function returning a valid name.
  return "Failed";
}

// Runs `change` on the PC's record under the "devices lock", then sends the
// device event with the record's view. Nothing when the PC has no record.
template <class Change>
bool change_record(const MessageParts& parts, const std::string& device_id, Change change) {
  // The lambda returns a copy of the view, so the event is sent after the lock is released and
  // doesn't touch the record again. A PC without a record yields an empty optional, and no event
  // goes out.
  auto view = parts.devices.write([&](core::DeviceTable& devices) -> std::optional<protocol::DeviceView> {
    auto* record = pcs::find_device(devices, device_id);
    if (!record) return std::nullopt;
    change(record->pc_view);
    return record->pc_view;
  });
  if (!view) return false;
  pcs::notify_consoles(parts.events, protocol::ev::Device{.device = std::move(*view)});
  return true;
}

asio::awaitable<void> on_state(const MessageParts& parts, BlockingPool& pool, const std::string& device_id,
                               protocol::AgentState report) {
  // Capping comes first because the texts are copied from the report into the record and from
  // there into the event.
  pcs::cap_agent_state(report);
  // The clock is read once, so power.at, last_seen and the usage note share one moment.
  const std::uint64_t now = parts.clock.wall_ms();
  change_record(parts, device_id, [&](protocol::DeviceView& view) {
    view.user = report.user;
    view.app = report.app;
    view.blocked = report.blocked;
    view.locked = report.locked;
    view.cpu_percent = report.cpu_percent;
    view.mem_used_mb = report.mem_used_mb;
    view.mem_total_mb = report.mem_total_mb;
    view.student_app = report.student_app;
    // Cleared first, so a report without a pending power action removes the one shown before.
    // Otherwise the remaining time becomes a point in time: now 1,000,000 and ms_left 30,000 give
    // at 1,030,000.
    view.power.reset();
    if (report.power) view.power = protocol::PowerPending{.op = report.power->op, .at = now + report.power->ms_left};
    view.internet_off = report.internet_off;
    view.can_control = report.can_control;
    view.user_admin = report.user_admin;
    view.presence = protocol::Presence::online;
    view.last_seen = now;
  });
  // The same user as before changes only the PC's last user, which needs
  // no store: the trip through the blocking pool is for a new user.
  if (!parts.usage.needs_note(device_id, report.user)) co_return;
  // The lambda borrows this frame's variables by reference, so the work has to be awaited here and
  // not left running.
  auto noting = blocking(pool, [&] { parts.usage.note_user(device_id, report.user, now); });
  co_await std::move(noting);
}

void on_ack(const MessageParts& parts, const std::string& device_id, protocol::CommandAck ack) {
  // An ack whose waiter is gone is dropped as quietly as a delivered one; just the other two
  // outcomes are logged.
  switch (parts.pending.deliver(device_id, std::move(ack))) {
    case pcs::AckOutcome::delivered:
    case pcs::AckOutcome::waiter_gone: break;
    case pcs::AckOutcome::another_pc: kLog.warn("ack for another PC's command ignored device={}", device_id); break;
    case pcs::AckOutcome::unknown: kLog.debug("late or unknown ack ignored device={}", device_id); break;
  }
}

asio::awaitable<void> on_hand_raised(const MessageParts& parts, BlockingPool& pool, const std::string& device_id,
                                     std::optional<std::string> note) {
  pcs::cap_hand_note(note);
  kLog.info("hand raised device={}", device_id);
  const std::uint64_t now = parts.clock.wall_ms();
  // Stays false when the PC has no record, so such a raise isn't counted.
  bool newly_raised = false;
  change_record(parts, device_id, [&](protocol::DeviceView& view) {
    newly_raised = !view.hand;
    // A repeated raise keeps its first time and takes the new note. Raised at 1,000 and again at
    // 5,000, since stays 1,000 and the usage count doesn't grow, though the consoles still get an
    // event.
    const std::uint64_t since = view.hand ? view.hand->since : now;
    view.hand = protocol::HandRaise{.note = note, .since = since};
    view.last_seen = now;
  });
  if (!newly_raised) co_return;
  auto counting = blocking(pool, [&] { parts.usage.count(core::UsageEvent::hand_raised); });
  co_await std::move(counting);
}

asio::awaitable<void> on_files_status(const MessageParts& parts, BlockingPool& pool, const std::string& device_id,
                                      am::FilesStatus answer) {
  // Sending is not an outcome a PC can settle its target with, so it leaves the share untouched.
  if (answer.status == protocol::DeliveryStatus::sending) co_return;
  std::optional<std::string> error;
  if (answer.status == protocol::DeliveryStatus::failed) {
    // A failed target always carries a text, "failed" when the PC gave none. For other statuses
    // error stays empty, which also clears an earlier failure's text.
    error = answer.error ? std::string(text::first_chars(*answer.error, kFailureChars)) : std::string("failed");
  }
  enum class Found : std::uint8_t { unknown_share, not_a_target, unchanged, changed };
  std::optional<protocol::ShareView> view;
  const Found found = parts.share_end.shares.with([&](auto& shares) {
    auto share = shares.find(answer.share_id);
    if (share == shares.end()) return Found::unknown_share;
    auto target = share->second.targets.find(device_id);
    if (target == share->second.targets.end()) return Found::not_a_target;
    // Both status and text must match to count as a repeat. The same failure sent twice stops
    // here, while a failure with a new text is stored and sent on.
    if (target->second.status == answer.status && target->second.error == error) return Found::unchanged;
    target->second.status = answer.status;
    target->second.error = error;
    // Built right after the change, while the share is still at hand; finish_share later works
    // from this view.
    view = shares::share_view(share->second);
    return Found::changed;
  });
  switch (found) {
    case Found::unknown_share:
      kSharesLog.debug("answer for an unknown share ignored share={} device={}", answer.share_id, device_id);
      co_return;
    case Found::not_a_target:
      kSharesLog.warn("answer from a PC the share is not for share={} device={}", answer.share_id, device_id);
      co_return;
    case Found::unchanged: co_return;
    case Found::changed: break;
  }
  kSharesLog.debug("files on the PC share={} device={} status={}", answer.share_id, device_id,
                   status_name(answer.status));
  auto finishing = blocking(pool, [&] { shares::finish_share(parts.share_end, answer.share_id, std::move(*view)); });
  co_await std::move(finishing);
}

}  // namespace

// The parts, device id and message are taken by value because the helpers hold references into
// this frame while suspended. The pool is only borrowed, so the caller must keep it alive until
// this coroutine ends.
asio::awaitable<void> handle_agent_message(MessageParts parts, BlockingPool& pool, std::string device_id,
                                           protocol::AgentMessage message) {
  if (auto* report = std::get_if<am::State>(&message)) {
    co_await on_state(parts, pool, device_id, std::move(report->state));
  } else if (auto* ack = std::get_if<am::Ack>(&message)) {
    on_ack(parts, device_id, std::move(ack->ack));
  } else if (auto* hand = std::get_if<am::HandRaised>(&message)) {
    co_await on_hand_raised(parts, pool, device_id, std::move(hand->note));
  } else if (std::holds_alternative<am::HandLowered>(message)) {
    change_record(parts, device_id, [&](protocol::DeviceView& view) {
      view.hand.reset();
      view.last_seen = parts.clock.wall_ms();
    });
  } else if (auto* answer = std::get_if<am::FilesStatus>(&message)) {
    co_await on_files_status(parts, pool, device_id, std::move(*answer));
  } else if (std::holds_alternative<am::Hello>(message)) {
    kLog.warn("duplicate hello ignored device={}", device_id);
  }
  // A renew is the connection task's.
}

}  // namespace lab::hub::agent_port
