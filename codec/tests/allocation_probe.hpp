#pragma once
// The largest single heap request made while a probe is alive (this test binary replaces
// the global operator new to see them).
#include <cstddef>

namespace talvex::codec::testing {

class LargestAllocation {
 public:
  LargestAllocation();
  ~LargestAllocation();
  std::size_t bytes() const;
};

}  // namespace talvex::codec::testing
