#include "talvex/codec/utf8.hpp"

namespace talvex::codec {
namespace {

struct CodePoint {
  char32_t value;
  // Bytes taken: the whole sequence, or for an ill-formed one its longest well-formed
  // beginning (at least the first byte).
  std::size_t length;
  bool valid;
};

// Reads the code point at the front of a non-empty text. The second byte's range is what
// rules out overlong forms, surrogates and values above U+10FFFF.
CodePoint next_code_point(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {b, 1, true};
  std::size_t len;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0Fu;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    c = b & 0x07u;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (k == s.size()) return {0, k, false};
    const auto t = static_cast<unsigned char>(s[k]);
    if (t < lo || t > hi) return {0, k, false};
    c = (c << 6) | (t & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  return {c, len, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const CodePoint c = next_code_point(text.substr(i));
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

bool valid_utf8(std::span<const std::uint8_t> bytes) {
  return valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint c = next_code_point(text.substr(begin));
    if (!c.valid || !is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // The last code point starts at the nearest byte before `end` that is no continuation,
    // at most three bytes further back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(text[start])) --start;
    const CodePoint c = next_code_point(text.substr(start, end - start));
    if (!c.valid || c.length != end - start || !is_white_space(c.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const CodePoint c = next_code_point(bytes.substr(i));
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.length;
  }
  return out;
}

}  // namespace talvex::codec
