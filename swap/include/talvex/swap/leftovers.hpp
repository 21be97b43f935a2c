#pragma once
// What an interrupted swap leaves beside the executable, cleared by the next swap and by the
// next start of the desktop program.
#include <filesystem>
#include <string>
#include <vector>

namespace talvex::swap {

// Removes the copies of a swap that was killed before their renames (<exe>.swap-tmp-* and the
// manifest's <exe>.manifest.swap-tmp-*), a status file's unfinished <exe>.swap-status.tmp, and
// a <exe>.bak that is <exe> itself (the backup is linked before the new build goes in). One
// line per file, for the log.
std::vector<std::string> tidy_interrupted_swap(const std::filesystem::path& exe);

}  // namespace talvex::swap
