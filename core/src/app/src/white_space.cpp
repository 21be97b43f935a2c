/*
 * Handles UTF-8 text by code point with ICU's macros, which move an index over one character and
 * give a negative value for ill-formed bytes. Trimming stops at such bytes, validation fails on
 * them, and the lossy copy replaces them.
 */
#include "talvex/app/white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace talvex::app {
namespace {

const std::uint8_t* bytes_of(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

// The result is a view into the caller's text and lives no longer than that.
std::string_view trim_white_space(std::string_view text) {
  const auto* s = bytes_of(text);
  std::int32_t start = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (start < end) {
    std::int32_t i = start;
    UChar32 c = 0;
    U8_NEXT(s, i, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  while (end > start) {
    std::int32_t i = end;
    UChar32 c = 0;
    // Bounded by start, so text of white space alone ends as an empty view.
    U8_PREV(s, start, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = bytes_of(bytes);
  const auto n = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* s = bytes_of(bytes);
  const auto n = static_cast<std::int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t from = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // U+FFFD in UTF-8: "a", 0xFF, "b" becomes five bytes, so the output can outgrow the reserve.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
  }
  return out;
}

}  // namespace talvex::app
