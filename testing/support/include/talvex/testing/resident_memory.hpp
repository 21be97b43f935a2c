#pragma once
// The memory this process holds, as the system counts it.
#include <cstddef>

namespace talvex::testing {

// The resident set in bytes (/proc/self/statm).
std::size_t resident_bytes();

}  // namespace talvex::testing
