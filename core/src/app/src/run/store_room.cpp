/*
 * Measures whether the disk can take the bytes a store needs to open. It writes zeros to an
 * unnamed file in the nearest existing folder and notes how far they get, so quotas and reserved
 * blocks count as they would for a real write. Blocks the "-pending" file already holds come off
 * the need.
 */
#include "talvex/app/run/store_room.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "talvex/storage/pending_file.hpp"

namespace talvex::app {

std::uint64_t room_to_start(const std::filesystem::path& store) {
  std::uint64_t held = 0;
  struct stat st {};
  // st_blocks counts allocated 512-byte units, so holes in the file earn no credit; a missing file
  // leaves held at 0.
  if (::stat((store.string() + "-pending").c_str(), &st) == 0) held = static_cast<std::uint64_t>(st.st_blocks) * 512;
  // The min keeps the unsigned subtraction from wrapping when more than kPendingRoom is held.
  return kStoreOpenRoom + (storage::kPendingRoom - std::min<std::uint64_t>(held, storage::kPendingRoom));
}

std::optional<RoomShort> room_short_in(const std::filesystem::path& folder, std::uint64_t needed) {
  std::filesystem::path at = folder.empty() ? "." : folder;
  std::error_code ec;
  while (!std::filesystem::is_directory(at, ec) && at.has_parent_path() && at.parent_path() != at) {
    at = at.parent_path();
  }
  // Gone with its descriptor, also when the program is killed meanwhile.
  const int fd = ::open(at.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  int refused = fd < 0 ? errno : 0;
  std::uint64_t written = 0;
  if (fd >= 0) {
    static const std::array<char, 64 * 1024> bytes{};
    while (written < needed) {
      const auto n = std::min<std::uint64_t>(bytes.size(), needed - written);
      const ssize_t w = ::pwrite(fd, bytes.data(), n, static_cast<off_t>(written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        refused = w < 0 ? errno : ENOSPC;
        break;
      }
      written += static_cast<std::uint64_t>(w);
    }
    ::close(fd);
  }
  // Other errors, such as EACCES from the open, say nothing about room.
  if (refused != ENOSPC && refused != EDQUOT) return std::nullopt;
  return RoomShort{refused == EDQUOT, needed - written};
}

std::optional<RoomShort> room_short_for(const std::filesystem::path& store) {
  return room_short_in(store.parent_path(), room_to_start(store));
}

}  // namespace talvex::app
