#pragma once
// Whole-file reads and writes for the small files next to the executable and in the data dir.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.hpp"

namespace talvex::app {

// The file's bytes; nothing when it does not exist; an error ("read " + path) otherwise.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Hands the file's bytes to `chunk` in pieces of at most 64 KiB, in order, so that a large file
// needs no more memory than that; false when the file does not exist; an error as above.
Result<bool> read_file_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& chunk);

// Creates or truncates the file with these bytes; an error ("write " + path) on failure.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);
// The same for a file of the data directory: only its owner may read it (mode 0600).
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace talvex::app
