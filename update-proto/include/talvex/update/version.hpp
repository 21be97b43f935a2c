#pragma once
// Version texts "major.minor.patch[-pre][+build]"; suffixes never take part in a comparison.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace talvex::update {

struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

std::optional<VersionTriple> parse_version(std::string_view text);

// True only when both parse and the candidate's triple is greater.
bool version_is_newer(std::string_view candidate, std::string_view reference);

}  // namespace talvex::update
