/*
 * Clears what a killed swap left beside the executable and returns one log line per file handled.
 * Temporary files are recognised by name alone, while the backup is judged by inode. swap_main
 * runs this before writing its own copies, whose names match the same prefixes.
 */
#include "talvex/swap/leftovers.hpp"

#include <cstring>

#include "talvex/swap/file_steps.hpp"

namespace talvex::swap {
namespace {

void remove_leftover(const std::string& path, const std::string& why, std::vector<std::string>& lines) {
  if (const int err = unlink_step("unlink leftover", path); err != 0) {
    lines.push_back("could not remove " + path + " (" + why + "): " + std::strerror(err));
  } else {
    lines.push_back("removed " + path + ": " + why);
  }
}

}  // namespace

std::vector<std::string> tidy_interrupted_swap(const std::filesystem::path& exe) {
  std::vector<std::string> lines;
  const std::string name = exe.filename().string();
  const std::string copy_prefix = name + ".swap-tmp-";
  const std::string manifest_copy_prefix = name + ".manifest.swap-tmp-";
  const std::string status_tmp = name + ".swap-status.tmp";
  std::error_code ec;
  const auto dir = exe.has_parent_path() ? exe.parent_path() : std::filesystem::path(".");
  // Paths are collected first because deleting entries during a directory scan may change what the
  // scan returns.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(copy_prefix) || file.starts_with(manifest_copy_prefix) || file == status_tmp) {
      found.push_back(entry.path().string());
    }
  }
  for (const auto& path : found) remove_leftover(path, "left by an interrupted update swap", lines);
  const std::string bak = exe.string() + ".bak";
  // Here the backup is a second name for the running build, so removing it loses no data; a backup
  // holding a different build stays.
  if (same_file(bak, exe.string())) remove_leftover(bak, "a backup that is the executable itself, left by an interrupted update swap", lines);
  return lines;
}

}  // namespace talvex::swap
