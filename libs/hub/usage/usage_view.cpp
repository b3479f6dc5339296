#include "hub/usage/usage_view.hpp"

#include <charconv>

#include "hub/store/settings.hpp"

namespace lab::hub::usage {

std::optional<std::uint64_t> read_sent_at(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

protocol::UsageView usage_view(store::Store& store, bool sends) {
  protocol::UsageView view{.on = store::usage_reports_on(store), .sends = sends};
  if (auto sent_at = store::read_setting_of(store, "usage_sent_at")) view.last_sent = read_sent_at(*sent_at);
  view.last_error = store::read_setting_of(store, "usage_error");
  return view;
}

}  // namespace lab::hub::usage
