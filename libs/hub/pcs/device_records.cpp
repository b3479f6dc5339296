#include "hub/pcs/device_records.hpp"

#include <set>
#include <utility>

#include "base/text.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::pcs {

namespace {

void cap_chars(std::string& text, std::size_t chars) {
  const std::string_view kept = text::first_chars(text, chars);
  if (kept.size() < text.size()) text.resize(kept.size());
}

void cap_chars(std::optional<std::string>& text, std::size_t chars) {
  if (text) cap_chars(*text, chars);
}

// Cut to at most `bytes` bytes, never inside a character.
void cap_bytes(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return;
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    if (!text::next_code_point(text, next)) break;
    if (next > bytes) break;
    at = next;
    end = next;
  }
  text.resize(end);
}

}  // namespace

std::optional<core::DeviceRecord> put_device(core::DeviceTable& devices, const std::string& id,
                                             core::DeviceRecord record) {
  auto found = devices.find(id);
  if (found == devices.end()) {
    devices.emplace(id, std::move(record));
    return std::nullopt;
  }
  return std::exchange(found->second, std::move(record));
}

const core::DeviceRecord* find_device(const core::DeviceTable& devices, const std::string& id) {
  auto found = devices.find(id);
  return found == devices.end() ? nullptr : &found->second;
}

core::DeviceRecord* find_device(core::DeviceTable& devices, const std::string& id) {
  auto found = devices.find(id);
  return found == devices.end() ? nullptr : &found->second;
}

bool device_known(const core::DeviceTable& devices, const std::string& id) {
  return devices.contains(id);
}

std::vector<protocol::CommandFailure> resolve_targets(const core::DeviceTable& devices,
                                                      const std::vector<std::string>& targets,
                                                      const PickedForAll& for_all, const TakeTarget& take) {
  std::vector<std::string> ids;
  if (targets.empty()) {
    for (const auto& [id, record] : devices) {
      if (for_all(record)) ids.push_back(id);
    }
  } else {
    std::set<std::string> seen;
    for (const auto& id : targets) {
      if (seen.insert(id).second) ids.push_back(id);
    }
  }
  std::vector<protocol::CommandFailure> refused;
  for (auto& id : ids) {
    const core::DeviceRecord* record = find_device(devices, id);
    std::optional<std::string> refusal = record ? take(id, *record) : std::string("unknown PC");
    if (refusal) refused.push_back({.device_id = std::move(id), .error = std::move(*refusal)});
  }
  return refused;
}

void cap_device_info(protocol::DeviceInfo& info) {
  cap_chars(info.hostname, kAgentTextChars);
  cap_chars(info.os, kAgentTextChars);
  cap_chars(info.agent_version, kAgentTextChars);
  cap_chars(info.mac, kAgentTextChars);
  if (info.hardware) info.hardware = protocol::clean_hardware(*info.hardware);
}

void cap_agent_state(protocol::AgentState& state) {
  cap_chars(state.user, kAgentTextChars);
  cap_chars(state.app, kAgentTextChars);
  if (state.blocked.size() > kBlockedNames) state.blocked.resize(kBlockedNames);
  for (auto& name : state.blocked) cap_bytes(name, kBlockedNameBytes);
}

void cap_hand_note(std::optional<std::string>& note) {
  cap_chars(note, kHandNoteChars);
}

}  // namespace lab::hub::pcs
