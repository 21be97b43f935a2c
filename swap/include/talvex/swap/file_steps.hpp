#pragma once
// The file operations of an update swap and of a rollback. Each is a named step: the tests
// kill the process right before any one of them (talvex/fault_point.hpp) and check that the
// executable is still whole. Each returns 0 or the errno of its failure.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "talvex/expected.hpp"

namespace talvex::swap {

int unlink_step(std::string_view step, const std::string& path);  // a missing file is success
int link_step(std::string_view step, const std::string& from, const std::string& to);
int rename_step(std::string_view step, const std::string& from, const std::string& to);
// Syncs the folder that holds `path`, so that the renames and links made in it last.
int sync_folder_step(std::string_view step, const std::string& path);

// Writes `bytes` to a new file at `path`, or with `unique` at `path` followed by six
// characters that make a new name, gives it `mode` and syncs it: steps "write <what>" and
// "fsync <what>". Returns the file's path; on failure the file is gone.
Expected<std::string, int> write_synced_file(std::string path, bool unique, std::span<const std::uint8_t> bytes,
                                             mode_t mode, std::string_view what);

// Both paths name one file (the same inode on the same device).
bool same_file(const std::string& a, const std::string& b);

}  // namespace talvex::swap
