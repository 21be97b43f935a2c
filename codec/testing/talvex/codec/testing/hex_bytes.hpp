/*
 * Lets tests write bytes as spaced hex: spaces are dropped first and the remaining digits read in
 * pairs, so where the spaces stand does not matter.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace talvex::codec::testing {

// "AC 02" -> {0xAC, 0x02}; spaces are ignored.
inline std::vector<std::uint8_t> hex_bytes(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace talvex::codec::testing
