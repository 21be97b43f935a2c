#pragma once
// The SHA-256 of the running executable, which the endpoint's hello carries.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "talvex/error.hpp"

namespace talvex::app {

// Read in fixed-size chunks, so that memory stays small however large the file is; slow for a
// large file, so not for the UI thread. The errors carry the contexts a failed hello hash is
// logged with.
Result<std::array<std::uint8_t, 32>> hash_executable(const std::optional<std::filesystem::path>& exe);

}  // namespace talvex::app
