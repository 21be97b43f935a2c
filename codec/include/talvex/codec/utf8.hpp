#pragma once
// UTF-8 as every layer reads it: well-formed as RFC 3629 has it, so no overlong forms, no
// surrogates and nothing above U+10FFFF. NUL and noncharacters are characters like any other.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvex::codec {

bool valid_utf8(std::string_view text);
bool valid_utf8(std::span<const std::uint8_t> bytes);

// Drops characters with the Unicode White_Space property at both ends; ill-formed bytes at an
// end are not white space and stay.
std::string_view trim_white_space(std::string_view text);

// Each ill-formed sequence becomes U+FFFD, one per maximal ill-formed subpart (as ICU and the
// WHATWG decoder count them).
std::string utf8_lossy(std::string_view bytes);

}  // namespace talvex::codec
