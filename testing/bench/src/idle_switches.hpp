#pragma once
// Context switches of whole processes, every thread counted: what a program costs while idle.
#include <sys/types.h>

#include <chrono>
#include <vector>

namespace talvex::bench {

// Context switches a second of each process of `pids` over `span` (slept here). Counted by
// thread: a thread that ends meanwhile (an idle pool's) would otherwise take its whole count
// out of the sum.
std::vector<double> switches_per_second(const std::vector<pid_t>& pids, std::chrono::seconds span);

}  // namespace talvex::bench
