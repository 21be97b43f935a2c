/*
 * Manages the update files that sit beside the executable, from partial download to staged binary.
 * A download resumes from the partial file by rehashing it, appends to it, syncs it, and is
 * renamed to the pending name once its digest matches. A later recheck verifies a pending file
 * against its manifest before offering it again. The file functions do not take the staging lock
 * themselves, so a caller that needs exclusion must hold it around them.
 */
#include "talvex/update_client/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "talvex/update/staged.hpp"
#include "talvex/update/version.hpp"

namespace talvex::update_client {
namespace fs = std::filesystem;

namespace {

Error os_error(int err) { return Error(std::strerror(err)); }

std::string with_suffix(const fs::path& exe, const char* suffix) {
  // The suffix follows the full file name, extension included: "app.bin" gives "app.bin.new".
  return exe.filename().string() + suffix;
}

}  // namespace

std::optional<StagedFiles> staged_files(const fs::path& exe) {
  if (!exe.has_filename()) return std::nullopt;
  const fs::path dir = exe.parent_path();
  // Partial and pending share one directory, which lets staging be a plain rename instead of a
  // copy between file systems.
  return StagedFiles{dir / with_suffix(exe, ".new.partial"), dir / with_suffix(exe, ".new"),
                     dir / with_suffix(exe, ".manifest"), dir / with_suffix(exe, ".update-lock")};
}

// There are three outcomes: an error, an empty optional when another holder has the lock, or the
// lock itself. The lock file stays on disk afterwards; its existence means nothing, just the flock
// on it.
Result<std::optional<StagingLock>> StagingLock::try_acquire(const fs::path& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno).context("open " + lock_path.string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<StagingLock>{};
    return fail(os_error(err).context("lock " + lock_path.string()));
  }
  return std::optional<StagingLock>{StagingLock(fd)};
}

StagingLock& StagingLock::operator=(StagingLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // The source must give up the descriptor, or its destructor would close it too and drop the
    // lock.
    other.fd_ = -1;
  }
  return *this;
}

StagingLock::~StagingLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

Notes remove_stale_partial(const fs::path& partial, std::chrono::system_clock::time_point now) {
  struct stat st {};
  if (::stat(partial.c_str(), &st) != 0) return {};
  const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  // A modification time in the future, as after the clock was set back, gives no usable age, so
  // the file is kept.
  if (written > now) return {};
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written);
  // Age runs from the last write, so a partial still being appended to does not count as stale;
  // one exactly at the limit is kept.
  if (age <= kStalePartialAge) return {};
  Notes notes{{NoteLevel::Info,
               "removing stale partial " + partial.string() + " (age " + std::to_string(age.count()) + "s)"}};
  if (::unlink(partial.c_str()) != 0) {
    notes.push_back({NoteLevel::Warn, "remove stale partial: " + os_error(errno).full()});
  }
  return notes;
}

namespace {

// The digest of the file's first `size` bytes; errors carry "open <what>" and "read <what>".
Result<Sha256Stream> rehash(const fs::path& path, std::uint64_t size, const std::string& what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context("open " + what));
  Sha256Stream hash;
  std::vector<std::uint8_t> buf(kRehashReadSize);
  std::uint64_t left = size;
  // Holds a success value until an error replaces it. It copies the hash before any byte is read,
  // so the result on success is hash, not out.
  Result<Sha256Stream> out = hash;
  while (left > 0) {
    // Reading is capped at what is left, so bytes added to the file after its size was taken are
    // not hashed.
    const ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = fail(os_error(errno).context("read " + what));
      break;
    }
    // The file turned out shorter than size; failing here avoids returning the digest of fewer
    // bytes than asked.
    if (n == 0) {
      out = fail(Error("early eof").context("read " + what));
      break;
    }
    hash.update(std::span(buf.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (!out) return out;
  return hash;
}

}  // namespace

// The point is returned without an offset or hash being set when there is nothing to resume: no
// file, an empty or oversized one, or a failed rehash.
ResumePoint resume_partial(const fs::path& partial, std::uint64_t expected_size) {
  ResumePoint point;
  struct stat st {};
  if (::stat(partial.c_str(), &st) != 0) return point;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A partial of exactly the expected size is kept and rehashed, giving an offset equal to
  // expected_size.
  if (size > expected_size) {
    point.notes.push_back({NoteLevel::Warn, "partial " + partial.string() + " (" + std::to_string(size) +
                                                " bytes) larger than expected " + std::to_string(expected_size) +
                                                ", restarting"});
    std::error_code ignored;
    // The file has to go because later writes append: old bytes left in place would come before
    // the new ones.
    fs::remove(partial, ignored);
    return point;
  }
  if (size == 0) return point;
  auto hashed = rehash(partial, size, "partial");
  if (!hashed) {
    point.notes.push_back({NoteLevel::Warn, "rehash " + partial.string() + " failed: " + hashed.error().full() +
                                                ", restarting"});
    std::error_code ignored;
    fs::remove(partial, ignored);
    return point;
  }
  point.offset = size;
  point.hash = *hashed;
  point.notes.push_back({NoteLevel::Info, "resuming chunked download at offset " + std::to_string(size)});
  return point;
}

Result<PartialFile> PartialFile::open_append(const fs::path& path) {
  // O_APPEND puts each write at the current end of the file, so the file's length must equal the
  // offset the download resumes from.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno).context("open " + path.string()));
  return PartialFile(fd);
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> PartialFile::append(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take just part of the buffer: of 10 bytes it might accept 6, and the loop then
    // sends the other 4. An interrupted call is repeated from the same place.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno).context("write partial"));
    if (n == 0) return fail(Error("failed to write whole buffer").context("write partial"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> PartialFile::sync_and_close() {
  const int fd = fd_;
  // Cleared before anything can fail, so the destructor does not close the same descriptor number
  // a second time. No append may follow this call.
  fd_ = -1;
  // Syncing before stage_download puts the bytes on disk before the file gets its pending name.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err).context("fsync partial"));
  }
  ::close(fd);
  return {};
}

Result<void> stage_download(const StagedFiles& files, const update::Sha256& received,
                            const update::Sha256& expected) {
  std::error_code ignored;
  if (received != expected) {
    // Removing the partial makes the next attempt start afresh; otherwise it would resume from the
    // same wrong bytes.
    fs::remove(files.partial, ignored);
    return fail("binary hash mismatch after chunked download");
  }
  // If the rename then fails, an older pending file is already gone, but the partial remains for
  // another attempt.
  fs::remove(files.pending, ignored);
  std::error_code ec;
  fs::rename(files.partial, files.pending, ec);
  if (ec) {
    return fail(Error(ec.message()).context("rename " + files.partial.string() + " -> " + files.pending.string()));
  }
  return {};
}

// The version is set just when all checks pass, so a refusal yields notes alone. With no pending
// file the result is empty and the manifest is left untouched.
StagedRecheck recheck_staged_update(const StagedFiles& files, std::string_view own_version, std::int64_t now) {
  StagedRecheck out;
  struct stat st {};
  if (::stat(files.pending.c_str(), &st) != 0) return out;
  // Deletes the pending file, and the manifest too unless told to keep it, so that a refused
  // update is not examined again on the next call.
  const auto refuse = [&](const std::string& why, bool keep_manifest) {
    std::error_code ignored;
    fs::remove(files.pending, ignored);
    if (!keep_manifest) fs::remove(files.manifest, ignored);
    out.notes.push_back({NoteLevel::Warn, "removed the staged update " + files.pending.string() + ": " + why});
    return out;
  };
  // The checks the swap helper will make, so that what is offered can be installed.
  auto manifest = update::read_staged_manifest(files.manifest.string(), now);
  if (!manifest) return refuse(manifest.error().stage + ": " + manifest.error().message, false);
  const update::ManifestBody& body = manifest->body;
  if (!update::version_is_newer(body.version, own_version)) {
    // After a swap the manifest describes the running build, which the seeder serves.
    return refuse("version " + body.version + " is not newer than the running " + std::string(own_version), true);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Comparing sizes first avoids hashing a file that cannot match.
  if (size != body.binary_size) {
    return refuse("size " + std::to_string(size) + " != signed binary_size " + std::to_string(body.binary_size), false);
  }
  auto hashed = rehash(files.pending, size, "staged");
  if (!hashed) return refuse(hashed.error().full(), false);
  // A returned value describes a mismatch; an empty one means that the digest agrees.
  if (auto mismatch = update::check_staged_digest(body, hashed->digest())) {
    return refuse(mismatch->stage + ": " + mismatch->message, false);
  }
  out.version = body.version;
  out.notes.push_back({NoteLevel::Info, "staged update " + body.version + " still verifies; offering it again"});
  return out;
}

}  // namespace talvex::update_client
