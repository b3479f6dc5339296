/*
 * Turns comma-separated decimal text into numbers, in order.
 */
#pragma once

// A benchmark's list argument: "1,50,200".

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lab::bench {

inline std::vector<std::size_t> parse_list(const char* text) {
  std::vector<std::size_t> values;
  for (const char* p = text; *p != '\0';) {
    // An empty item becomes 0: "1,,3" gives 1, 0, 3; a trailing comma adds nothing.
    values.push_back(std::strtoul(p, nullptr, 10));
    p = std::strchr(p, ',');
    if (p == nullptr) break;
    ++p;
  }
  return values;
}

}  // namespace lab::bench
