/*
 * Tests a name and PIN one rule at a time, returning the message of the first that fails, and
 * supplies the name comparison that the login sessions share; nothing here keeps state.
 */
#include "hub/accounts/credentials.hpp"

#include <string>

#include "base/text.hpp"

namespace lab::hub::accounts {

std::optional<std::string_view> check_credentials(std::string_view name, std::string_view pin) {
  const std::size_t name_chars = text::char_count(text::trim_white_space(name));
  if (name_chars < 1 || name_chars > 40) return "Enter a name of up to 40 characters.";
  const std::size_t pin_chars = text::char_count(pin);
  if (pin_chars < 6) return "Use a PIN or password of at least 6 characters.";
  if (pin_chars > 64) return "Use at most 64 characters.";

  bool all_same = true;
  std::size_t pos = 0;
  // The length rule leaves at least 6 characters, so this read has input. Both reads move `pos`
  // on: "aaaaab" breaks at its sixth character and passes, "aaaaaa" runs out with `all_same` still
  // true.
  const auto first = text::next_code_point(pin, pos);
  while (pos < pin.size()) {
    const auto next = text::next_code_point(pin, pos);
    if (!first || !next || *next != *first) {
      all_same = false;
      break;
    }
  }
  if (all_same || pin == "123456" || pin == "654321" || pin == "000000") return "That PIN is too easy to guess.";
  return std::nullopt;
}

bool same_account_name(std::string_view a, std::string_view b) noexcept {
  return text::equal_ascii_case(a, b);
}

std::string actor_text(std::string_view name, protocol::Role role) {
  std::string out(name);
  out += " (";
  out += role == protocol::Role::admin ? "admin" : "teacher";
  out += ')';
  return out;
}

}  // namespace lab::hub::accounts
