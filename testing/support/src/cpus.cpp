/*
 * Turns the calling thread's affinity mask into a list of CPU numbers, ascending because the bits
 * are scanned from 0.
 */
#include "talvex/testing/cpus.hpp"

#include <sched.h>

namespace talvex::testing {

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  }
  return out;
}

}  // namespace talvex::testing
