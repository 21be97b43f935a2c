#include "process_memory.hpp"

#include <unistd.h>

#include <fstream>

namespace talvex::ui::testing {

double ProcessMemory::resident_mib() const {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace talvex::ui::testing
