#include "talvex/app/text_shortening.hpp"

namespace talvex::app {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Byte offset where the (n+1)-th character starts, or npos when the text has n or fewer.
// Texts are valid UTF-8 (they come from decoded strings or the store), so counting lead
// bytes counts characters.
std::size_t offset_after_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;
    if (chars == n) return i;
    ++chars;
  }
  return std::string_view::npos;
}

std::string cut(std::string_view text, std::size_t n) {
  const std::size_t at = offset_after_chars(text, n);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += kEllipsis;
  return out;
}

}  // namespace

std::string short_id(std::string_view id) { return cut(id, 10); }

std::string truncate_chars(std::string_view text, std::size_t n) { return cut(text, n); }

}  // namespace talvex::app
