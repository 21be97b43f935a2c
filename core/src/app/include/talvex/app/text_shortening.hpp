#pragma once
// Short forms of ids and texts for names the program does not know, previews and toasts.
#include <cstddef>
#include <string>
#include <string_view>

namespace talvex::app {

// More than 10 characters: the first 10 and "…".
std::string short_id(std::string_view id);

// More than n characters (Unicode scalar values, never bytes): the first n and "…".
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace talvex::app
