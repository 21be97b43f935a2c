#pragma once
// Pieces of the diagnostic texts printed in "unexpected response" messages.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvex::records::detail {

// "[1, 2, 3]": every byte in decimal.
std::string byte_list(std::span<const std::uint8_t> bytes);
// Between double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace talvex::records::detail
