#pragma once
// The value below which `p` percent of `values` lie (the nearest rank), 0 for none.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvex::bench {

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// The middle value; the upper of the two middle ones for an even count.
inline double median(std::vector<double> values) { return percentile(std::move(values), 50); }

}  // namespace talvex::bench
