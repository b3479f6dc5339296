#pragma once

// Percentiles of measured times, and the median of a figure over runs.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lab::labsim {

struct Percentiles {
  std::size_t count = 0;
  double p50 = 0;
  double p95 = 0;
  double p99 = 0;
  double max = 0;
};

// Nearest-rank percentiles; all 0 for no values.
inline double nearest_rank(const std::vector<double>& sorted, double percent) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

inline Percentiles percentiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {.count = values.size(),
          .p50 = nearest_rank(values, 50),
          .p95 = nearest_rank(values, 95),
          .p99 = nearest_rank(values, 99),
          .max = values.back()};
}

// The middle value (the mean of the two middle ones for an even count).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace lab::labsim
