#pragma once
// The memory this process holds, as the system counts it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>

namespace talvex {

// The resident set in bytes (/proc/self/statm); 0 where it cannot be read.
inline std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The part of it that no file backs, where the heap lies: pages of code and mapped files come
// and go with the system's page cache.
inline std::size_t anonymous_resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  std::size_t shared = 0;
  statm >> pages >> resident >> shared;
  return (resident - std::min(shared, resident)) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace talvex
