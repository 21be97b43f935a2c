#include "talvex/update/version.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace talvex::update {
namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence of `len` bytes at `s`; nothing for a malformed one.
bool decode_at(std::string_view s, std::size_t len, char32_t& out) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (len == 0 || len > s.size()) return false;
  if (len == 1) {
    if (b(0) >= 0x80) return false;
    out = b(0);
    return true;
  }
  static constexpr std::array<unsigned char, 5> kLeadMask{0, 0, 0x1F, 0x0F, 0x07};
  static constexpr std::array<unsigned char, 5> kLeadBits{0, 0, 0xC0, 0xE0, 0xF0};
  if ((b(0) & ~kLeadMask[len] & 0xFF) != kLeadBits[len]) return false;
  char32_t c = b(0) & kLeadMask[len];
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return false;
    c = (c << 6) | (b(i) & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kSmallest{0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[len] || c > 0x10FFFF) return false;
  out = c;
  return true;
}

std::size_t lead_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const std::size_t len = lead_length(static_cast<unsigned char>(s.front()));
    char32_t c = 0;
    if (!decode_at(s, len, c) || !is_white_space(c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::string_view last = s.substr(start);
    char32_t c = 0;
    if (lead_length(static_cast<unsigned char>(last.front())) != last.size() ||
        !decode_at(last, last.size(), c) || !is_white_space(c)) {
      break;
    }
    s.remove_suffix(last.size());
  }
  return s;
}

bool parse_piece(std::string_view piece, std::uint32_t& out) {
  if (piece.empty()) return false;
  std::uint64_t value = 0;
  for (char ch : piece) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  rest = rest.substr(0, rest.find_first_of("-+"));
  std::array<std::uint32_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = rest.find('.');
    // The third piece ends at the next dot too; what follows it is not examined.
    if (!parse_piece(rest.substr(0, dot), parts[i])) return std::nullopt;
    if (i + 1 < parts.size()) {
      if (dot == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(dot + 1);
    }
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

bool version_is_newer(std::string_view candidate, std::string_view reference) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(reference);
  return a && b && *a > *b;
}

}  // namespace talvex::update
