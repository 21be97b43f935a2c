/*
 * Runs the staged-update checks as a chain: each step works on the result of the one before, and
 * the first failure ends it with a stage name. The body that comes out supplies the digest for
 * check_staged_digest, which takes a hash the caller has already computed.
 */
#include "talvex/update/staged.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "talvex/codec/decode_error.hpp"
#include "talvex/codec/hex.hpp"

namespace talvex::update {

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  std::vector<std::uint8_t> out;
  struct stat st {};
  // The size is only a hint for the reservation. The loop below reads until end of file, so a file
  // whose size changes meanwhile does not break it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so it is saved first.
      const int err = errno;
      ::close(fd);
      return fail(path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Expected<StagedManifest, StageFailure> read_staged_manifest(const std::string& manifest_path, std::int64_t now) {
  StagedManifest staged;
  auto manifest = read_whole_file(manifest_path);
  if (!manifest) return unexpected(StageFailure{"manifest_read", manifest.error().message()});
  staged.bytes = std::move(manifest).value();

  auto envelope = decode_manifest_envelope(staged.bytes);
  if (!envelope) {
    return unexpected(StageFailure{"manifest_decode",
                                   "compact encoding: " + std::string(codec::describe(envelope.error()))});
  }
  // Verification precedes freshness so that the times compared with the clock come from a body
  // whose signatures have been checked.
  auto body = verify_manifest(*envelope);
  if (!body) return unexpected(StageFailure{"manifest_verify", body.error().full()});
  if (auto fresh = check_manifest_freshness(*body, now); !fresh) {
    return unexpected(StageFailure{"manifest_stale", fresh.error().full()});
  }
  staged.body = std::move(body).value();
  return staged;
}

std::optional<StageFailure> check_staged_digest(const ManifestBody& body, const Sha256& got) {
  if (got == body.sha256) return std::nullopt;
  return StageFailure{"hash_mismatch",
                      "expected sha256 " + codec::hex_encode(body.sha256) + " got " + codec::hex_encode(got)};
}

}  // namespace talvex::update
