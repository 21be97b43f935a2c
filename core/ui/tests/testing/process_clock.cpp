/*
 * Adds seconds and nanoseconds as fractional milliseconds: 1 s and 500,000,000 ns give 1500.
 */
#include "process_clock.hpp"

#include <ctime>

namespace talvex::ui::testing {

double ProcessClock::cpu_ms() const {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace talvex::ui::testing
