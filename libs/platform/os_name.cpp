/*
 * Two string rules that turn raw system values into a name for people. One corrects a Windows
 * product name by its build number, the other takes the last PRETTY_NAME from an os-release text.
 * Both work only on what the caller passes in.
 */
#include "platform/os_name.hpp"

#include <charconv>
#include <cstdint>

namespace lab::platform {

std::string windows_os_name(std::optional<std::string_view> product_name,
                            std::optional<std::string_view> build_number) {
  if (!product_name) return "Windows";
  std::string name(*product_name);
  std::uint64_t build = 0;
  bool eleven = false;
  if (build_number && !build_number->empty()) {
    const auto* end = build_number->data() + build_number->size();
    const auto [stop, ec] = std::from_chars(build_number->data(), end, build);
    // The whole text must be digits: "22000a" stops at the "a", short of `end`, and an overflowing
    // number sets `ec`.
    eleven = ec == std::errc{} && stop == end && build >= 22000;
  }
  constexpr std::string_view kTen = "Windows 10 ";
  if (eleven) {
    if (const auto at = name.find(kTen); at != std::string::npos) name.replace(at, kTen.size(), "Windows 11 ");
  }
  return name;
}

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // npos + 1 would wrap to 0 and give the same text again without end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    std::string out;
    // The size check keeps a lone quote from matching itself as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const bool double_quoted = value.front() == '"';
      value = value.substr(1, value.size() - 2);
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Steps onto the escaped character, so \" gives "; a backslash at the very end stays.
        if (double_quoted && value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
    } else {
      out = std::string(value);
    }
    // A later assignment wins, as in the shell that the format follows.
    found = std::move(out);
  }
  return found;
}

}  // namespace lab::platform
