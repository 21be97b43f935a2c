#include "talvex/storage/private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.hpp"

namespace talvex::storage {

void create_private_directories(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return;
  ec.clear();
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    create_private_directories(parent, ec);
    if (ec) return;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
    return;
  }
  if (!std::filesystem::is_directory(dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
}

void restrict_db_files(const std::filesystem::path& db) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string path = db.string() + suffix;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if ((st.st_mode & 0777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
      storage_log()->warn("make {} private: {}", path, std::strerror(errno));
    }
  }
}

}  // namespace talvex::storage
