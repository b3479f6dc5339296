/*
 * Reduces what a teacher might type or paste to a bare host name, then checks that name label by
 * label. The list check builds on this: a site passes only if reducing it changes nothing.
 */
#include "protocol/site_names.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"

namespace lab::protocol {
namespace {

constexpr std::size_t kMaxNameBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

void remove_prefix(std::string& text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; });
}

}  // namespace

std::optional<std::string> canonical_site_name(std::string_view name) {
  std::string text = text::ascii_lower(text::trim_white_space(name));
  remove_prefix(text, "https://");
  remove_prefix(text, "http://");
  // The path goes before the "@" is looked for; otherwise "example.com/@me" would become "me".
  if (const auto cut = text.find_first_of("/?#"); cut != std::string::npos) text.erase(cut);
  if (const auto at = text.rfind('@'); at != std::string::npos) text.erase(0, at + 1);
  if (const auto colon = text.find(':'); colon != std::string::npos) text.erase(colon);
  while (!text.empty() && text.back() == '.') text.pop_back();
  remove_prefix(text, "*.");
  remove_prefix(text, "www.");
  if (text.empty() || text.size() > kMaxNameBytes) return std::nullopt;

  std::size_t labels = 0;
  std::string_view last;
  std::string_view rest = text;
  for (;;) {
    const auto dot = rest.find('.');
    // Without a further dot the count is npos, and substr takes all that is left.
    last = rest.substr(0, dot);
    if (!valid_label(last)) return std::nullopt;
    ++labels;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Refuses single names such as "localhost" and IPv4 addresses such as 192.168.1.10.
  if (labels < 2 || std::ranges::all_of(last, is_digit)) return std::nullopt;
  return text;
}

std::optional<std::string> validate_block_sites(std::span<const std::string> sites) {
  if (sites.size() > kMaxBlockedSites) return "Block at most 50 websites at once.";
  // The views point into the caller's strings, which outlive this set.
  std::unordered_set<std::string_view> seen;
  seen.reserve(sites.size());
  for (const std::string& site : sites) {
    const auto canonical = canonical_site_name(site);
    if (!canonical || *canonical != site || !seen.insert(site).second) {
      return "Enter website names such as example.com.";
    }
  }
  return std::nullopt;
}

}  // namespace lab::protocol
