#pragma once

// Website names for blocking. A teacher's list of sites travels as plain
// names, and the hub (before it sends a block_sites action) and the agent
// (when one arrives) hold it to one rule: at most 50 names, each already in
// its canonical form, none twice. Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lab::protocol {

inline constexpr std::size_t kMaxBlockedSites = 50;

// The canonical form of a website name, or none when it is not one: trimmed,
// ASCII letters lower-cased, "https://" then "http://" removed, cut before
// the first "/", "?" or "#", after the last "@" and before the first ":",
// trailing dots removed, then "*." and "www." removed. What is left must be
// 1 to 253 bytes of at least two labels, each 1 to 63 of a-z, 0-9 and "-"
// with no "-" at either end, and the last label not all digits.
std::optional<std::string> canonical_site_name(std::string_view name);

// None when the list may be blocked; otherwise the refusal for the teacher:
// "Block at most 50 websites at once." for more than 50 names, else "Enter
// website names such as example.com." for the first name that is not valid,
// not canonical (byte for byte) or given before. An empty list passes.
std::optional<std::string> validate_block_sites(std::span<const std::string> sites);

}  // namespace lab::protocol
