#pragma once
// The data directory and the store hold the user's history and keys: only their owner may
// read them, whatever the umask.
#include <filesystem>
#include <system_error>

namespace talvex::storage {

// Creates the directory and any missing parents with mode 0700 (existing ones are kept as
// they are).
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// Takes every right of the group and of others away from the database file and its -wal, -shm
// and -journal companions that exist. Modes only narrow: the owner's rights are kept, so a store
// the user made read-only stays read-only and is refused, not written. What someone else owns is
// left alone, and so is the folder: only one this program makes is its own (mode 0700).
void restrict_db_files(const std::filesystem::path& db);

// Logs one line when the folder lets the group or others in.
void note_open_folder(const std::filesystem::path& dir);

}  // namespace talvex::storage
