#pragma once
// The CPUs a process may run on, for benchmarks that place their processes and threads.
#include <vector>

namespace talvex::testing {

// The calling thread's allowed CPUs, in their order; empty when they cannot be read.
std::vector<int> allowed_cpus();

}  // namespace talvex::testing
