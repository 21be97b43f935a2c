#pragma once
// The data directory and the store hold the user's history and keys: only their owner may
// read them, whatever the umask.
#include <filesystem>
#include <system_error>

namespace talvex::storage {

// Creates the directory and any missing parents with mode 0700 (existing ones are kept as
// they are).
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// Takes every right of the group and of others away from the database file, its -wal, -shm
// and -journal companions that exist, and the folder that holds them. Modes only narrow: the
// owner's rights are kept, so a store the user made read-only stays read-only and is refused,
// not written. What someone else owns is left alone.
void restrict_db_files(const std::filesystem::path& db);

}  // namespace talvex::storage
