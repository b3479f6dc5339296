#pragma once

// The commands sent to PCs that wait for their acknowledgement, behind the
// "pending lock": command id -> (the device the command went to, a one-shot
// reply to its waiter).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/async/oneshot.hpp"
#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "protocol/agent_message.hpp"

namespace lab::hub::pcs {

// What became of an acknowledgement a PC sent.
enum class AckOutcome : std::uint8_t {
  delivered,    // handed to its waiter
  waiter_gone,  // the entry was this PC's, but nobody waits any more
  another_pc,   // the command went to another PC; its entry stays
  unknown,      // no entry: late, or never sent
};

// Every member takes the lock and gives it back before it returns; replies
// are sent after the lock is released. Any thread.
class PendingAcks {
 public:
  // Registers a command sent to `device_id`; false (and nothing kept) when
  // the id is registered already.
  bool add(std::string command_id, std::string device_id, OneShotSender<protocol::CommandAck> reply) {
    auto table = table_.lock();
    return table->try_emplace(std::move(command_id), Entry{std::move(device_id), std::move(reply)}).second;
  }

  // Forgets a command that gave up waiting.
  void remove(const std::string& command_id) {
    Entry dropped;  // dropped after the lock, closing its reply there
    auto table = table_.lock();
    auto found = table->find(command_id);
    if (found == table->end()) return;
    dropped = std::move(found->second);
    table->erase(found);
  }

  // Hands `ack` from `device_id` to the waiter of its command when that
  // command went to this PC.
  AckOutcome deliver(const std::string& device_id, protocol::CommandAck ack) {
    Entry entry;
    {
      auto table = table_.lock();
      auto found = table->find(ack.command_id);
      if (found == table->end()) return AckOutcome::unknown;
      if (found->second.device_id != device_id) return AckOutcome::another_pc;
      entry = std::move(found->second);
      table->erase(found);
    }
    if (!entry.reply || entry.reply->send(std::move(ack))) return AckOutcome::waiter_gone;
    return AckOutcome::delivered;
  }

  std::size_t size() const { return table_.lock()->size(); }

 private:
  struct Entry {
    std::string device_id;
    std::optional<OneShotSender<protocol::CommandAck>> reply;
    Entry() = default;
    Entry(std::string device, OneShotSender<protocol::CommandAck> sender)
        : device_id(std::move(device)), reply(std::move(sender)) {}
  };
  mutable NamedLock<std::map<std::string, Entry>> table_{"pending lock", core::HubLock::pending};
};

}  // namespace lab::hub::pcs
