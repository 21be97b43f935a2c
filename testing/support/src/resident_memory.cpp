/*
 * Takes the second figure of /proc/self/statm, the resident pages, and multiplies it by the page
 * size.
 */
#include "talvex/testing/resident_memory.hpp"

#include <unistd.h>

#include <fstream>

namespace talvex::testing {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace talvex::testing
