#pragma once

// The teacher's keyboard and mouse on this PC: each batch the agent passes
// on is checked again, turned into input records and sent to the desktop
// in one go; the keys and buttons the teacher holds down are remembered and
// let go when control ends. Log target pupilbay_lib::input::windows.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/named_lock.hpp"
#include "platform/input_sink.hpp"
#include "protocol/actions.hpp"
#include "student/shell.hpp"

namespace lab::student {

// The PC's set-1 scan code of a key name of the key table (0xE0xx for an
// extended key), or none for any other name.
std::optional<std::uint16_t> scan_code_for_key(std::string_view code) noexcept;

// What the teacher holds down: scan codes and mouse buttons.
struct HeldInput {
  std::set<std::uint16_t> keys;
  std::set<protocol::MouseButton> buttons;
  bool operator==(const HeldInput&) const = default;
};

// The records of a batch that passed the check, in event order; the downs
// and ups of keys and buttons are noted in `held`. A wheel turn of 0 and 0
// gives no record.
std::vector<platform::InputRecord> input_records(std::span<const protocol::InputEvent> events, HeldInput& held);

// The records that let go of everything in `held`: key-ups, then
// button-ups.
std::vector<platform::InputRecord> release_records(const HeldInput& held);

// The injector behind the app's RemoteInput. Batches and releases come one
// at a time from the link's task; the held-input lock is held while a
// batch's records are built and sent, so a batch and a release never
// interleave. The sink must outlive nothing: it is shared.
class InjectedInput final : public RemoteInput {
 public:
  explicit InjectedInput(std::shared_ptr<platform::InputSink> sink) : sink_(std::move(sink)) {}

  // Drops the batch without a word unless `controlled`; a batch that fails
  // the check is logged (WARN "teacher's input refused: {}") and changes
  // nothing; else one send.
  void inject(std::vector<protocol::InputEvent> events, bool controlled) override;
  // Takes what is held, then (outside the lock) sends the ups with the
  // INFO "let go of what the teacher held" and their count.
  void release_held() override;

  // A copy of what is held now; none before the first accepted batch and
  // after a release.
  std::optional<HeldInput> held() const;

 private:
  std::shared_ptr<platform::InputSink> sink_;
  mutable NamedLock<std::optional<HeldInput>> held_{"held-input lock", LockRank::innermost()};
};

}  // namespace lab::student
