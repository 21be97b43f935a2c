/*
 * Reads and writes files with POSIX calls and turns errno into an Error naming the path. The
 * whole-file reader is built on the chunk reader, and both report a missing file as a normal
 * result, not an error. The two writers share one routine and differ in the mode they ask for and
 * whether they enforce it.
 */
#include "talvex/app/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace talvex::app {

Result<bool> read_file_chunks(const std::filesystem::path& path, const std::function<void(std::string_view)>& chunk) {
  const auto failed = [&](int err) { return fail(Error(std::strerror(err)).context("read " + path.string())); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return failed(errno);
  }
  std::vector<char> buf(std::size_t{64} << 10);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    // End of file. An empty file gets here without a chunk and still returns true, unlike a
    // missing one.
    if (n == 0) break;
    // The view points into the reused buffer, so the callback must copy what it wants to keep.
    chunk(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return true;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  std::string bytes;
  auto found = read_file_chunks(path, [&](std::string_view piece) { bytes.append(piece); });
  if (!found) return fail(std::move(found).error());
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(bytes)};
}

namespace {

// A file made here gets `mode`; with `enforce`, one that existed with another mode gets it too.
Result<void> write_with_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool enforce) {
  const auto failed = [&](int err) { return fail(Error(std::strerror(err)).context("write " + path.string())); };
  // The mode counts only when this call creates the file, and the umask may narrow it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return failed(errno);
  // Done before the first write, so new content is never in the file under an older, wider mode.
  if (enforce && ::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    // A write may take only part: if 60 of 100 bytes went out, the next round sends the other 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return failed(errno);
  return {};
}

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_mode(path, bytes, 0644, false);
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_with_mode(path, bytes, 0600, true);
}

}  // namespace talvex::app
