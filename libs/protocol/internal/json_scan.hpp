#pragma once

// Byte classes and the fast string scan that the JSON reader and writer
// share. Private to libs/protocol.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace lab::protocol::json::detail {

inline constexpr bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
inline constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes that end the plain run of a string: the quote, the backslash and the
// control characters.
inline constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Flags (in the high bit of each byte) the bytes of a little-endian word that
// are a quote, a backslash or a control character. The lowest flagged byte is
// always a true one; flags above it may not be.
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
inline std::uint64_t special_bytes(std::uint64_t word) {
  auto zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return zero(word ^ (kOnes * '"')) | zero(word ^ (kOnes * '\\')) | ((word - kOnes * 0x20) & ~word & kHighs);
}

// The first byte from `p` that is a quote, a backslash or a control
// character, or `end`. ORs every byte looked at into `seen`.
inline const char* find_special(const char* p, const char* end, std::uint64_t& seen) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      seen |= word;
      if (std::uint64_t flags = special_bytes(word); flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) {
    seen |= static_cast<unsigned char>(*p);
    ++p;
  }
  return p;
}

}  // namespace lab::protocol::json::detail
