#pragma once
// The scale section: the same steps on stores of growing size, each step's worst UI-thread
// stall beside the same step's on the smallest store of the run.
#include <filesystem>

namespace talvex::bench {

// Builds the stores under `dir`, runs a peer (`self peer`) on each and prints the table.
void print_scale(const std::filesystem::path& self, const std::filesystem::path& dir);

}  // namespace talvex::bench
