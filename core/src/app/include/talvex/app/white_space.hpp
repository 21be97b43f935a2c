#pragma once
// Unicode White_Space trimming and UTF-8 checks for texts that come from outside.
#include <string>
#include <string_view>

namespace talvex::app {

// Drops characters with the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

}  // namespace talvex::app
