#pragma once
// Fixed identities for tests: the seed whose 32 bytes are all `n`.
#include <array>
#include <cstdint>

namespace talvex::testing {

inline std::array<std::uint8_t, 32> seed(std::uint8_t n) {
  std::array<std::uint8_t, 32> s;
  s.fill(n);
  return s;
}

}  // namespace talvex::testing
