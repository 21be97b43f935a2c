#include "talvex/swap/swap.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "talvex/codec/decode_error.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/swap/process.hpp"
#include "talvex/swap/status_file.hpp"
#include "talvex/update/manifest.hpp"
#include "talvex/update/release_keys.hpp"

namespace talvex::swap {
namespace {

constexpr std::string_view kUsage = "usage: talvex-swap <current_exe> <new_exe> <parent_pid> <manifest_path>";

void say(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void updater(std::string_view line) { say("[updater] " + std::string(line)); }

std::string os_error(int err) { return std::strerror(err); }

// Reads what `fd` holds from its start to its end.
Result<std::vector<std::uint8_t>> read_fd(int fd) {
  std::vector<std::uint8_t> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

// The whole file, or "<path as passed>: <os error>".
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + os_error(errno));
  auto bytes = read_fd(fd);
  ::close(fd);
  if (!bytes) return fail(path + ": " + bytes.error().message());
  return bytes;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return fail(os_error(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes `bytes` into a new file beside `target` with the given mode and syncs it; returns
// the new file's path, to be renamed over the target.
Result<std::string> write_beside(const std::string& target, std::span<const std::uint8_t> bytes,
                                 mode_t mode) {
  std::string path = target + ".swap-tmp-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  Result<void> ok = write_all(fd, bytes);
  if (ok && ::fchmod(fd, mode) != 0) ok = fail(os_error(errno));
  if (ok && ::fsync(fd) != 0) ok = fail(os_error(errno));
  if (::close(fd) != 0 && ok) ok = fail(os_error(errno));
  if (!ok) {
    ::unlink(path.c_str());
    return fail(ok.error());
  }
  return path;
}

void sync_directory_of(const std::string& path) {
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// After a swap the manifest describes the running executable, and the seeder looks for it at
// <exe>.manifest: keep the verified bytes there.
void keep_manifest_for_seeder(const std::string& current_exe, const std::string& manifest_path,
                              std::span<const std::uint8_t> manifest_bytes) {
  const std::string seeder_path = current_exe + ".manifest";
  if (same_file(manifest_path, seeder_path)) return;
  auto written = write_beside(seeder_path, manifest_bytes, 0644);
  if (!written) return;
  if (::rename(written->c_str(), seeder_path.c_str()) != 0) {
    ::unlink(written->c_str());
    return;
  }
  ::unlink(manifest_path.c_str());
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

struct Staged {
  std::vector<std::uint8_t> manifest_bytes;
  std::vector<std::uint8_t> binary;
};

struct StageFailure {
  std::string stage;
  std::string message;
};

// The checks in their order. The staged executable is read once, from one descriptor; the
// bytes that pass are the bytes that get installed.
Expected<Staged, StageFailure> verify_staged(const std::string& new_exe, const std::string& manifest_path) {
  Staged staged;
  auto manifest = read_whole_file(manifest_path);
  if (!manifest) return unexpected(StageFailure{"manifest_read", manifest.error().message()});
  staged.manifest_bytes = std::move(manifest).value();

  auto envelope = update::decode_manifest_envelope(staged.manifest_bytes);
  if (!envelope) {
    return unexpected(StageFailure{"manifest_decode",
                                   "compact encoding: " + std::string(codec::describe(envelope.error()))});
  }
  auto body = update::verify_manifest(*envelope);
  if (!body) return unexpected(StageFailure{"manifest_verify", body.error().full()});
  if (auto fresh = update::check_manifest_freshness(*body, unix_now()); !fresh) {
    return unexpected(StageFailure{"manifest_stale", fresh.error().full()});
  }

  auto binary = read_whole_file(new_exe);
  if (!binary) return unexpected(StageFailure{"binary_read", binary.error().message()});
  staged.binary = std::move(binary).value();

  update::Sha256 got{};
  crypto_hash_sha256(got.data(), staged.binary.data(), staged.binary.size());
  if (got != body->sha256) {
    return unexpected(StageFailure{
        "hash_mismatch", "expected sha256 " + codec::hex_encode(body->sha256) + " got " + codec::hex_encode(got)});
  }
  return staged;
}

}  // namespace

std::optional<std::uint32_t> parse_parent_pid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string text = path.native();
  text.append(suffix);
  return text;
}

int swap_main(std::span<const std::string> args, const SwapTiming& timing) {
  if (args.size() < 2) {
    say(kUsage);
    return 1;
  }
  const std::string& current_exe = args[1];
  if (args.size() < 3) {
    say("missing new_exe");
    return 1;
  }
  const std::string& new_exe = args[2];
  if (args.size() < 4) {
    say("missing parent_pid");
    return 1;
  }
  const auto parent_pid = parse_parent_pid(args[3]);
  if (!parent_pid) {
    say("bad parent_pid '" + args[3] + "'");
    return 1;
  }
  if (args.size() < 5) {
    say("missing manifest_path");
    return 1;
  }
  const std::string& manifest_path = args[4];

  if (sodium_init() < 0) {
    updater("crypto library failed to start");
    return 3;
  }
  if (const auto warning = update::release_keys_warning(); !warning.empty()) updater(warning);

  const std::string status_path = path_with_suffix(current_exe, kStatusSuffix);
  const std::string backup_path = path_with_suffix(current_exe, ".bak");

  updater("waiting for parent PID " + std::to_string(*parent_pid) + " to exit...");
  if (!wait_for_exit(*parent_pid, timing.parent_timeout, timing.poll_interval)) {
    updater("timeout waiting for parent exit; aborting");
    write_status(status_path, "wait_parent", "timeout");
    return 4;
  }
  std::this_thread::sleep_for(timing.settle);

  auto staged = verify_staged(new_exe, manifest_path);
  if (!staged) {
    const StageFailure& f = staged.error();
    updater("pre-swap verification failed at '" + f.stage + "': " + f.message);
    ::unlink(new_exe.c_str());
    ::unlink(manifest_path.c_str());
    write_status(status_path, f.stage, f.message);
    return f.stage == "hash_mismatch" ? 2 : 3;
  }

  updater("parent exited and staged binary verified, swapping");
  // The new file gets the old executable's permissions.
  mode_t mode = 0755;
  if (struct stat st {}; ::stat(current_exe.c_str(), &st) == 0) mode = st.st_mode & 0777;
  auto installing = write_beside(current_exe, staged->binary, mode);
  if (!installing) {
    updater("install failed: " + installing.error().message());
    write_status(status_path, "install", installing.error().message());
    return 4;
  }

  ::unlink(backup_path.c_str());
  if (::rename(current_exe.c_str(), backup_path.c_str()) != 0) {
    const std::string err = os_error(errno);
    ::unlink(installing->c_str());
    updater("backup failed: " + err);
    write_status(status_path, "backup", err);
    return 4;
  }
  if (::rename(installing->c_str(), current_exe.c_str()) != 0) {
    const std::string err = os_error(errno);
    updater("install failed: " + err + "; restoring old");
    ::rename(backup_path.c_str(), current_exe.c_str());
    ::unlink(installing->c_str());
    write_status(status_path, "install", err);
    return 4;
  }
  if (!same_file(new_exe, current_exe)) ::unlink(new_exe.c_str());
  keep_manifest_for_seeder(current_exe, manifest_path, staged->manifest_bytes);
  ::unlink(status_path.c_str());
  sync_directory_of(current_exe);

  updater("swap done, launching " + current_exe);
  if (auto launched = spawn_detached(current_exe); !launched) {
    updater("launch failed: " + launched.error().message());
    write_status(status_path, "launch", launched.error().message());
  } else {
    updater("launched");
  }
  return 0;
}

}  // namespace talvex::swap
