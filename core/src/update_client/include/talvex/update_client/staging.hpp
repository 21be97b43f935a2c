#pragma once
// The staged-update files beside the running executable <name>: <name>.new.partial (the
// download so far), <name>.new (the verified release executable) and <name>.manifest (its
// signed manifest), and the lock that lets one update check at a time use them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/update/manifest.hpp"
#include "talvex/update_client/notes.hpp"
#include "talvex/update_client/sha256_stream.hpp"

namespace talvex::update_client {

inline constexpr std::uint64_t kRehashReadSize = 65536;
inline constexpr std::chrono::seconds kStalePartialAge{86400};

struct StagedFiles {
  std::filesystem::path partial;   // <name>.new.partial
  std::filesystem::path pending;   // <name>.new
  std::filesystem::path manifest;  // <name>.manifest
  std::filesystem::path lock;      // <name>.update-lock
};

// The files for the executable at `exe`; nothing when the path has no file name.
std::optional<StagedFiles> staged_files(const std::filesystem::path& exe);

// An exclusive flock(2) on the lock file. It excludes a second holder in this process as well
// as in another one, and goes away with the holder (or its process).
class StagingLock {
 public:
  // Nothing when someone else holds it; an error when the lock file cannot be opened.
  static Result<std::optional<StagingLock>> try_acquire(const std::filesystem::path& lock_path);

  StagingLock(StagingLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StagingLock& operator=(StagingLock&& other) noexcept;
  StagingLock(const StagingLock&) = delete;
  StagingLock& operator=(const StagingLock&) = delete;
  ~StagingLock();

 private:
  explicit StagingLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Removes the partial download when its last write lies more than a day before `now`; a file
// dated in the future, or one whose metadata cannot be read, stays.
Notes remove_stale_partial(const std::filesystem::path& partial, std::chrono::system_clock::time_point now);

// Where a download starts: the bytes already in the partial file (re-hashed) or 0.
struct ResumePoint {
  std::uint64_t offset = 0;
  Sha256Stream hash;
  Notes notes;
};
ResumePoint resume_partial(const std::filesystem::path& partial, std::uint64_t expected_size);

// The partial file opened for appending (created when absent, never truncated).
class PartialFile {
 public:
  static Result<PartialFile> open_append(const std::filesystem::path& path);

  PartialFile(PartialFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PartialFile& operator=(PartialFile&&) = delete;
  PartialFile(const PartialFile&) = delete;
  ~PartialFile();

  // Errors carry the context "write partial".
  Result<void> append(std::span<const std::uint8_t> bytes);
  // Syncs to storage and closes; errors carry "fsync partial".
  Result<void> sync_and_close();

 private:
  explicit PartialFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The last step of a download: the digest of the bytes received against the manifest's. A
// mismatch removes the partial file; a match replaces <name>.new with it.
Result<void> stage_download(const StagedFiles& files, const update::Sha256& received,
                            const update::Sha256& expected);

// An update staged by an earlier run, checked at start as the swap helper will check it
// (manifest, signatures, freshness, SHA-256), and for its signed size and a version newer than
// `own_version`: the version to offer again. One that fails is removed, its manifest too
// unless it is only not newer (then it may describe the running build), and a note says why.
// Nothing staged: no version and no notes.
struct StagedRecheck {
  std::optional<std::string> version;
  Notes notes;
};
StagedRecheck recheck_staged_update(const StagedFiles& files, std::string_view own_version, std::int64_t now);

}  // namespace talvex::update_client
