/*
 * Parses the three numbers of a version text and compares them as a triple, major first. If either
 * text does not parse, version_is_newer is false.
 */
#include "talvex/update/version.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "talvex/codec/utf8.hpp"

namespace talvex::update {
namespace {

bool parse_piece(std::string_view piece, std::uint32_t& out) {
  if (piece.empty()) return false;
  std::uint64_t value = 0;
  for (char ch : piece) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the piece is:
    // 4294967295 passes, 4294967296 fails.
    if (value > 0xFFFFFFFFull) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
  std::string_view rest = codec::trim_white_space(text);
  // The suffix goes before the split at dots, so "1.2.3-rc.1" leaves "1.2.3". Without a suffix,
  // npos keeps the whole text.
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
