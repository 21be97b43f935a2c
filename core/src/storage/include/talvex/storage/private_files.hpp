#pragma once
// The data directory and the store hold the user's history and keys: only their owner may
// read them, whatever the umask.
#include <filesystem>
#include <system_error>

namespace talvex::storage {

// Creates the directory and any missing parents with mode 0700 (existing ones are kept as
// they are).
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// Sets the database file and its -wal, -shm and -journal companions that exist to mode 0600.
// A file owned by someone else is left alone.
void restrict_db_files(const std::filesystem::path& db);

}  // namespace talvex::storage
