#pragma once
// Hex text: two lower-case digits a byte, no separators; upper case is read too.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/error.hpp"

namespace talvex::codec {

std::string hex_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace talvex::codec
