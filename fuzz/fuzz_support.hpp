#pragma once

// Shared helpers of the fuzz targets. A target is one
// LLVMFuzzerTestOneInput over the bytes a peer or a file could hand a
// reader; besides crashes and sanitizer reports, a broken round trip is a
// finding, reported through LAB_FUZZ_CHECK, which aborts with the condition.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#define LAB_FUZZ_CHECK(condition)                                                        \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace lab::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Splits an input at the first occurrence of `separator` into the part before
// and the rest after it; without one, everything is the first part.
inline std::pair<std::string_view, std::string_view> split(std::string_view input, std::string_view separator) {
  const auto at = input.find(separator);
  if (at == std::string_view::npos) {
    return {input, {}};
  }
  return {input.substr(0, at), input.substr(at + separator.size())};
}

}  // namespace lab::fuzz
