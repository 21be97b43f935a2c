#pragma once
// A store file damaged on purpose: one table's first page overwritten with zeros, as a failing
// disk or a bad copy leaves it.
#include <filesystem>
#include <string>

namespace talvex::testing {

// Zeroes the root page of `table` in the closed store at `file` (its log checkpointed).
void zero_root_page(const std::filesystem::path& file, const std::string& table);

}  // namespace talvex::testing
