#pragma once

// Byte classes and the fast string scan that the JSON reader and writer
// share. Private to libs/protocol.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// character, or `end`. `non_ascii` becomes non-zero when a byte looked at
// (which may lie past the one returned) is not ASCII; it is never cleared.
[[gnu::always_inline]] inline const char* find_special(const char* p, const char* end, std::uint64_t& non_ascii) {
#if defined(__SSE2__)
  // Sixteen bytes a step: a byte is special when it equals a quote or a
  // backslash, or when it is at most 0x1F (its unsigned maximum with 0x1F
  // is 0x1F).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    non_ascii |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmpeq_epi8(_mm_max_epu8(bytes, control), control));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special)); mask != 0) {
      return p + std::countr_zero(mask);
    }
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      non_ascii |= word & kHighs;
      if (std::uint64_t flags = special_bytes(word); flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) {
    non_ascii |= static_cast<unsigned char>(*p) & 0x80U;
    ++p;
  }
  return p;
}

}  // namespace lab::protocol::json::detail
