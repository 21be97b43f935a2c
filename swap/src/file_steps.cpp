/*
 * Carries out the disk work of a swap and reports failures as errno values. Named steps call
 * fault_point before touching the disk; write_synced_file does so before creating its file and
 * again before syncing it. Callers write a temporary file, rename it into place, then sync the
 * folder, so the final name never shows partial content.
 */
#include "talvex/swap/file_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "talvex/fault_point.hpp"

namespace talvex::swap {
namespace {

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  // One write may take only part of the bytes, so the loop resumes after them; a result of 0
  // becomes EIO instead of being retried forever.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int unlink_step(std::string_view step, const std::string& path) {
  fault_point(step);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// Fails with EEXIST when the target exists, so an old backup must be unlinked first.
int link_step(std::string_view step, const std::string& from, const std::string& to) {
  fault_point(step);
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_step(std::string_view step, const std::string& from, const std::string& to) {
  fault_point(step);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int sync_folder_step(std::string_view step, const std::string& path) {
  fault_point(step);
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent path, which means the current folder.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

Expected<std::string, int> write_synced_file(std::string path, bool unique, std::span<const std::uint8_t> bytes,
                                             mode_t mode, std::string_view what) {
  const std::string name(what);
  fault_point("write " + name);
  if (unique) path += "XXXXXX";
  const int fd = unique ? ::mkostemp(path.data(), O_CLOEXEC)
                        : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return unexpected(errno);
  int err = write_all(fd, bytes);
  // mkostemp creates with mode 0600 and open applies the umask, so the exact mode is set here.
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0) {
    fault_point("fsync " + name);
    if (::fsync(fd) != 0) err = errno;
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return unexpected(err);
  }
  return path;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace talvex::swap
