#pragma once
// Whether a store that would not open lacks room on its disk or in its quota, and how much.
// SQLite's own answer does not tell: a full disk gives "database or disk is full" or "disk I/O
// error", a full quota "unable to open database file" with an errno of a later call. So a file
// with no name is made in the store's folder and as much written to it as the start takes,
// which the disk and the quota refuse as they would the store's files (ENOSPC, EDQUOT).
#include <cstdint>
#include <filesystem>
#include <optional>

namespace talvex::app {

// The store's files at a first start (its pages and its log, about 240 KiB; the log's index is in
// memory), rounded up.
inline constexpr std::uint64_t kStoreOpenRoom = 256 * 1024;

struct RoomShort {
  bool quota = false;         // the quota refused, not the disk
  std::uint64_t missing = 0;  // bytes still to free
};

// What the start beside `store` takes: the store's files and what the file of kept changes
// beside it does not hold yet of its room.
std::uint64_t room_to_start(const std::filesystem::path& store);

// Tries `needed` bytes in `folder` (or its nearest existing parent): none when they fit or
// something else than room is refused.
std::optional<RoomShort> room_short_in(const std::filesystem::path& folder, std::uint64_t needed);

// The same for what the start beside `store` takes.
std::optional<RoomShort> room_short_for(const std::filesystem::path& store);

}  // namespace talvex::app
