#pragma once
// The memory this process holds, as the system counts it.
#include "talvex/resident_memory.hpp"

namespace talvex::testing {

using talvex::resident_bytes;

}  // namespace talvex::testing
