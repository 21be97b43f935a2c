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

namespace {

// Takes the group's and others' rights away; the owner's stay as they are, so a store the user
// made read-only stays read-only. A symlink, another kind of file than `kind` and what someone
// else owns are left alone.
void narrow_to_owner(const std::string& path, mode_t kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != kind || st.st_uid != ::geteuid()) return;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return;
  if (::chmod(path.c_str(), mode & ~mode_t{077}) != 0) {
    storage_log()->warn("make {} private: {}", path, std::strerror(errno));
  }
}

}  // namespace

void restrict_db_files(const std::filesystem::path& db) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) narrow_to_owner(db.string() + suffix, S_IFREG);
}

void note_open_folder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  storage_log()->warn("data folder {} lets others in (mode {:04o}); left as it is, the store's files stay private",
                      dir.string(), static_cast<unsigned>(st.st_mode & 07777));
}

}  // namespace talvex::storage
