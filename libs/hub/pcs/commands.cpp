/*
 * Carries one action to a set of PCs and boils their answers down to one CommandResult. The action
 * is checked first, then a single read of the device table sorts the targets into refusals and
 * queues to send to. Each command is registered as pending before it goes into its PC's queue, and
 * a coroutine per PC then waits for room and for the ack, racing a timer and the queue's end. The
 * outcomes meet in a shared block under a mutex, whose bell wakes the caller until none is left.
 * Rules are then updated for the PCs that acknowledged, and an audit row is written.
 */
#include "hub/pcs/commands.hpp"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/bell.hpp"
#include "base/async/oneshot.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/strands.hpp"
#include "base/text.hpp"
#include "hub/audit/describe_targets.hpp"
#include "hub/pcs/device_records.hpp"
#include "hub/pcs/remembered_rules.hpp"
#include "protocol/site_names.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::pcs {

namespace asio = boost::asio;
namespace act = protocol::action;
using namespace asio::experimental::awaitable_operators;

namespace {

const log::Logger kLog{"lab_hub"};

// These limits count bytes, as size() does, and the limit itself still passes: 2048 bytes are
// accepted, 2049 refused.
constexpr std::size_t kMaxUrlBytes = 2048;
constexpr std::size_t kMaxManifestBytes = 4096;
constexpr std::size_t kMaxSignatureBytes = 200;

// The white space a URL may not hold anywhere.
bool url_white_space(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000': return true;
    // A run of neighbouring space characters, both ends included.
    default: return c >= U'\u2000' && c <= U'\u200A';
  }
}

std::optional<std::string> check_url(const std::string& url) {
  if (url.size() > kMaxUrlBytes) return fmt::format("URL is longer than {} characters", kMaxUrlBytes);
  const std::string lowered = text::ascii_lower(text::trim_white_space(url));
  std::string_view rest;
  if (lowered.starts_with("https://")) {
    rest = std::string_view(lowered).substr(8);
  } else if (lowered.starts_with("http://")) {
    rest = std::string_view(lowered).substr(7);
  } else {
    return std::string("only http:// and https:// websites can be opened");
  }
  if (rest.empty() || rest.front() == '/') return std::string("website address is not valid");
  std::size_t pos = 0;
  while (pos < url.size()) {
    auto c = text::next_code_point(url, pos);
    if (!c) {
      // Nothing was decoded here, so the scan steps over one byte itself; otherwise it would stay
      // at this place for ever.
      ++pos;
      continue;
    }
    if (url_white_space(*c)) return std::string("website address is not valid");
  }
  return std::nullopt;
}

// Turns the check's result round: its error text becomes the refusal, success becomes none.
std::optional<std::string> message_length(std::string_view text) {
  auto checked = protocol::check_message_length(text);
  if (!checked) return checked.error().detail();
  return std::nullopt;
}

// The two actions that only a PC with the "web" feature is sent.
bool needs_web(const protocol::Action& action) {
  return std::holds_alternative<act::Internet>(action) || std::holds_alternative<act::BlockSites>(action);
}

// The PCs of one command, worked out under "devices lock".
struct Resolved {
  std::vector<protocol::CommandFailure> refused;
  // A PC's index here is also its index in Gathered::outcomes, so the order must not change once
  // commands are being sent.
  std::vector<std::pair<std::string, AgentSender>> send_to;
};

// Presence, features and queue of a PC are all read in the same look at the table. The callback
// either returns a refusal or adds the PC to send_to as a side effect. The queue handle is copied
// out, so sending needs neither the table nor its lock afterwards.
Resolved command_targets(const core::Devices& devices, const std::vector<std::string>& targets,
                         const protocol::Action& action) {
  return devices.read([&](const core::DeviceTable& table) {
    Resolved resolved;
    const auto online = [](const core::DeviceRecord& record) {
      return record.link && record.pc_view.presence == protocol::Presence::online;
    };
    resolved.refused = resolve_targets(
        table, targets, online,
        [&](const std::string& id, const core::DeviceRecord& record) -> std::optional<std::string> {
          // Must come first: online() also proves that link is not null, and the lines below read
          // through it.
          if (!online(record)) return "PC is offline";
          const auto& features = record.link->features;
          // A PC with only the "files" feature is refused an Internet action here, yet still gets
          // a Lock.
          if ((needs_web(action) && !features.contains("web")) ||
              (std::holds_alternative<act::CancelPower>(action) && !features.contains("power_countdown"))) {
            return std::string(kNeedsNewerAgent);
          }
          resolved.send_to.emplace_back(id, record.link->queue);
          return std::nullopt;
        });
    return resolved;
  });
}

// The outcomes of commands sent at the same time, by index, and a bell rung
// as each one ends.
struct Gathered {
  // With a count of 0, left starts at 0 and the caller does not wait at all.
  Gathered(const asio::any_io_executor& executor, std::size_t count) : outcomes(count), left(count), bell(executor) {}
  // Guards outcomes and left, which are written from the strands of different PCs.
  std::mutex mutex;
  // None stands for an ok ack, but also for a PC that has not finished, so only left tells when
  // these may be read.
  std::vector<std::optional<std::string>> outcomes;
  std::size_t left;
  Bell bell;
};

// One command put in a PC's queue, or refused by it, and the end its ack
// comes to.
struct Queued {
  std::string id;
  // Kept after the first try, to send again when there is room and to notice when the connection
  // ends.
  AgentSender queue;
  OneShotReceiver<protocol::CommandAck> reply;
  std::chrono::steady_clock::time_point at;    // when it went in (or was refused)
  std::optional<protocol::HubMessage> unsent;  // the command, when the queue was full
  bool closed = false;                         // the queue had closed
};

// Registers the command as pending (its ack woken on `executor`) and puts it
// in the PC's queue without waiting.
Queued queue_command(const CommandParts& parts, const asio::any_io_executor& executor, std::string device_id,
                     AgentSender queue, protocol::Action action) {
  std::string id = new_command_id();
  // The pending entry has to exist before the message is queued: the PC's ack may come at once and
  // must find it.
  auto reply = make_one_shot<protocol::CommandAck>(executor);
  (void)parts.pending.add(id, std::move(device_id), std::move(reply.first));
  protocol::HubMessage message = protocol::hub_message::Command{
      .command = protocol::Command{.id = id, .issued_at = parts.clock.wall_ms(), .action = std::move(action)}};
  auto refused = queue.try_send(std::move(message));
  // The id and the queue may be moved from only now: the message holds its own copy of the id, and
  // try_send has returned.
  Queued queued{.id = std::move(id),
                .queue = std::move(queue),
                .reply = std::move(reply.second),
                .at = std::chrono::steady_clock::now()};
  if (refused && refused->first == QueueError::full) {
    // The refused message was handed back whole, so the later send carries the same id that is
    // already pending.
    queued.unsent = std::move(refused->second);
  } else if (refused) {
    queued.closed = true;
  }
  return queued;
}

// Waits, for a full queue, for room (as long as an answer would take), then
// for the PC's acknowledgement; none when it acknowledged with ok, else the
// error text. The pending entry is gone when this returns.
asio::awaitable<std::optional<std::string>> wait_for_ack(CommandParts parts, Queued queued) {
  const auto executor = co_await asio::this_coro::executor;
  std::optional<std::string> error;
  if (queued.closed) {
    error = "PC disconnected";
  } else if (queued.unsent) {
    // Counted from the refusal, not from now, so a late start of this coroutine does not lengthen
    // the wait.
    asio::steady_timer room_deadline(executor, queued.at + parts.ack_timeout);
    auto queueing = queued.queue.send(std::move(*queued.unsent));
    // as_tuple hands the timer's error code over as a value, so a cancelled timer does not throw.
    auto room_waiting = room_deadline.async_wait(asio::as_tuple(asio::use_awaitable));
    // The first to finish decides and the other is cancelled. Index 1 is the timer; index 0
    // carries the send's own answer, false when the queue has closed.
    auto room = co_await (std::move(queueing) || std::move(room_waiting));
    if (room.index() == 1) {
      error = "PC is too busy to answer";
    } else if (!std::get<0>(room)) {
      error = "PC disconnected";
    }
    // Starts the second wait afresh: with a timeout of 1000 ms, a PC that made room after 900 ms
    // still has a full 1000 ms to answer.
    queued.at = std::chrono::steady_clock::now();
  }
  if (error) {
    parts.pending.remove(queued.id);
    co_return error;
  }

  // The answer counts from the moment the command was queued.
  asio::steady_timer answer_deadline(executor, queued.at + parts.ack_timeout);
  auto receiving = queued.reply.receive();
  // Lets a lost connection end the wait at once instead of after the whole timeout.
  auto leaving = queued.queue.wait_closed();
  auto answer_waiting = answer_deadline.async_wait(asio::as_tuple(asio::use_awaitable));
  auto answered = co_await (std::move(receiving) || std::move(leaving) || std::move(answer_waiting));
  std::optional<protocol::CommandAck> ack;
  if (answered.index() == 0) {
    ack = std::move(std::get<0>(answered));
  } else {
    // The PC's ack may have come in just before its connection ended or the
    // wait ran out, and lost the race of their wake-ups: it still counts.
    ack = queued.reply.try_take();
  }
  if (ack) {
    // An ok ack leaves error empty, which is the success outcome; a refusal without a text of its
    // own becomes "failed".
    if (!ack->ok) error = ack->error.value_or("failed");
  } else if (answered.index() == 2) {
    // Index 2 is the timer. A wait that ended in another way without an ack counts as a lost
    // connection.
    error = "PC did not answer";
  } else {
    error = "PC disconnected";
  }
  // An ack that comes after this finds no entry and is ignored.
  if (error) parts.pending.remove(queued.id);
  co_return error;
}

asio::awaitable<void> wait_one(std::shared_ptr<Gathered> gathered, std::size_t index, CommandParts parts,
                               Queued queued) {
  std::optional<std::string> outcome;
  // No exception may leave this coroutine: it runs detached, so left would never reach 0 and
  // run_pc_command would wait for ever.
  try {
    auto waiting = wait_for_ack(parts, std::move(queued));
    outcome = co_await std::move(waiting);
  } catch (const std::exception& e) {
    kLog.error("a command to a PC failed: {}", e.what());
    outcome = "failed";
  }
  {
    std::lock_guard lock(gathered->mutex);
    gathered->outcomes[index] = std::move(outcome);
    --gathered->left;
  }
  // Rung after left has gone down, so that the woken caller sees the new count, and outside the
  // lock, so that it need not wait for the mutex.
  gathered->bell.ring();
}

}  // namespace

// Each kind of action with a limit has its own branch; the others, such as Unlock or Internet,
// fall through and may be sent. A Lock without a message passes too.
std::optional<std::string> check_action(const protocol::Action& action) {
  if (const auto* lock = std::get_if<act::Lock>(&action)) {
    if (lock->message) return message_length(*lock->message);
    return std::nullopt;
  }
  if (const auto* message = std::get_if<act::Message>(&action)) {
    // Trimmed for this test only; the length below is that of the text as it was given.
    if (text::trim_white_space(message->text).empty()) return std::string("message is empty");
    return message_length(message->text);
  }
  if (const auto* open = std::get_if<act::OpenUrl>(&action)) return check_url(open->url);
  if (const auto* block = std::get_if<act::BlockSites>(&action)) return protocol::validate_block_sites(block->sites);
  if (const auto* update = std::get_if<act::Update>(&action)) {
    if (update->manifest.size() > kMaxManifestBytes || update->signature.size() > kMaxSignatureBytes) {
      return std::string("update is too large to be a manifest");
    }
  }
  return std::nullopt;
}

std::string new_command_id() {
  std::array<std::uint8_t, 16> bytes{};
  LAB_VERIFY(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1);
  // Sets the version and variant bits of the UUID: a random 0xe7 in byte 6 becomes 0x47, and 0xff
  // in byte 8 becomes 0xbf. The third group thus starts with 4, the fourth with 8, 9, a or b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = text::hex_encode(bytes);
  // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12, 36 characters with the hyphens.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The same two steps that run_pc_command takes for each PC, but on the caller's own executor.
asio::awaitable<std::optional<std::string>> send_and_wait(CommandParts parts, std::string device_id, AgentSender queue,
                                                          protocol::Action action) {
  const auto executor = co_await asio::this_coro::executor;
  auto queued = queue_command(parts, executor, std::move(device_id), std::move(queue), std::move(action));
  auto waiting = wait_for_ack(parts, std::move(queued));
  co_return co_await std::move(waiting);
}

asio::awaitable<protocol::CommandResult> run_pc_command(CommandParts parts, std::string request_id,
                                                        std::vector<std::string> targets, protocol::Action action,
                                                        std::string actor) {
  protocol::CommandResult result{.request_id = std::move(request_id),
                                 .action = std::string(protocol::action_name(action))};
  const std::string targets_text = audit::describe_targets(parts.devices, targets, "All online PCs");
  const std::optional<std::string> detail = protocol::action_detail(action);

  // Returns before anything is sent, remembered or written to the audit trail.
  if (auto refusal = check_action(action)) {
    result.failed.push_back({.device_id = "*", .error = std::move(*refusal)});
    co_return result;
  }
  // The wanted locks are forgotten before anything is sent, so this holds even for PCs that are
  // offline or never answer.
  if (std::holds_alternative<act::Unlock>(action)) {
    // Capturing by reference works because the coroutine awaits the job before it goes on, which
    // keeps its locals alive.
    auto forgetting = blocking(parts.pool, [&] {
      std::optional<std::span<const std::string>> which;
      // Left empty when no targets were named, which forgets the locks of all PCs.
      if (!targets.empty()) which = std::span<const std::string>(targets);
      set_lock_wanted(parts.rules, parts.store, which);
    });
    co_await std::move(forgetting);
  }
  const bool for_all_online = targets.empty();

  Resolved resolved = command_targets(parts.devices, targets, action);
  // Refused PCs count as sent too, so sent - ok equals the number of failures: 3 refused and 1
  // acknowledged give 4 and 1. Has to be worked out before refused is moved away below.
  result.sent = static_cast<std::uint32_t>(resolved.refused.size() + resolved.send_to.size());
  result.failed = std::move(resolved.refused);

  const auto executor = co_await asio::this_coro::executor;
  // Shared with the waiting coroutines, since the last of them still rings the bell after it has
  // reported.
  auto gathered = std::make_shared<Gathered>(executor, resolved.send_to.size());
  // Every PC's command is queued here, one after the other without a pause,
  // so that all PCs have theirs at once; then each PC's wait for its ack runs
  // on a strand of its own, and the waits of hundreds of PCs do not take turns.
  for (std::size_t index = 0; index < resolved.send_to.size(); ++index) {
    auto& [id, queue] = resolved.send_to[index];
    // The strand is made first, so that the ack wakes its receiver on the strand where the wait
    // runs.
    auto strand = strand_beside(executor);
    // The id and the action are copied: the id is read again for the result, and the action goes
    // to the other PCs as well.
    auto queued = queue_command(parts, strand, id, std::move(queue), action);
    asio::co_spawn(strand, wait_one(gathered, index, parts, std::move(queued)), asio::detached);
  }
  for (;;) {
    {
      // Held only for the look at left: the PCs' coroutines need the mutex to report while this
      // one is suspended.
      std::lock_guard lock(gathered->mutex);
      if (gathered->left == 0) break;
    }
    auto waiting = gathered->bell.wait();
    co_await std::move(waiting);
  }

  std::vector<std::string> acknowledged;
  // Needs no lock: left is 0, so no coroutine writes an outcome any more. Failures are added
  // behind the refusals, in sending order.
  for (std::size_t index = 0; index < resolved.send_to.size(); ++index) {
    auto& outcome = gathered->outcomes[index];
    std::string& id = resolved.send_to[index].first;
    if (outcome) {
      result.failed.push_back({.device_id = id, .error = std::move(*outcome)});
    } else {
      ++result.ok;
      acknowledged.push_back(std::move(id));
    }
  }

  auto remembering = blocking(parts.pool, [&] {
    if (const auto* lock = std::get_if<act::Lock>(&action)) {
      remember_locks(parts.rules, parts.store, acknowledged,
                     core::LockWanted{.message = lock->message, .blank = lock->blank});
    }
    // Called for every kind of action; those without website rules change nothing there.
    // for_all_online lets an "internet on" for everyone also clear the rules of PCs that are
    // offline now.
    update_web_rules(parts.rules, parts.store, action, acknowledged, for_all_online);
  });
  co_await std::move(remembering);

  auto recording = audit::record_audit(parts.pool, parts.audit, std::move(actor), result.action, targets_text,
                                       result.sent, result.ok, detail);
  co_await std::move(recording);
  co_return result;
}

}  // namespace lab::hub::pcs
