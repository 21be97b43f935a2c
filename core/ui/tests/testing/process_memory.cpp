/*
 * Converts the resident byte count to MiB, keeping fractions: 1,572,864 bytes give 1.5.
 */
#include "process_memory.hpp"

#include "talvex/testing/resident_memory.hpp"

namespace talvex::ui::testing {

double ProcessMemory::resident_mib() const {
  return static_cast<double>(talvex::testing::resident_bytes()) / (1024.0 * 1024.0);
}

}  // namespace talvex::ui::testing
