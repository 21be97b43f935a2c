#pragma once
// Whole files as bytes or text, for tests that set up or check what is on disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talvex::testing {

// The file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
// Replaces the file's content.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace talvex::testing
