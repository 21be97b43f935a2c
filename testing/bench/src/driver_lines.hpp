#pragma once
// What the drivers that run `talvex-bench peer` processes share: their progress line on stderr
// and the peers' lists of numbers.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvex::bench {

// "[  1.23 s] what", the time counted from the first line.
inline void progress(const std::string& what) {
  static const auto start = std::chrono::steady_clock::now();
  std::fprintf(stderr, "[%6.2f s] %s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), what.c_str());
}

// A peer's "1,2,3" list; "-" is the empty one.
inline std::vector<long> numbers(const std::string& list) {
  std::vector<long> out;
  if (list == "-") return out;
  std::istringstream in(list);
  for (std::string n; std::getline(in, n, ',');) out.push_back(std::stol(n));
  return out;
}

}  // namespace talvex::bench
