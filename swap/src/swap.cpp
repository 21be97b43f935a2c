#include "talvex/swap/swap.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "talvex/swap/file_steps.hpp"
#include "talvex/swap/leftovers.hpp"
#include "talvex/swap/process.hpp"
#include "talvex/swap/status_file.hpp"
#include "talvex/update/manifest.hpp"
#include "talvex/update/staged.hpp"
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

// The text of a failure to get room for the copy: "no space left on device" leads.
std::string room_error(int err) {
  return err == ENOSPC || err == EDQUOT ? "no space left on device (" + os_error(err) + ")" : os_error(err);
}

// After a swap the manifest describes the running executable, and the seeder looks for it at
// <exe>.manifest: keep the verified bytes there.
void keep_manifest_for_seeder(const std::string& current_exe, const std::string& manifest_path,
                              std::span<const std::uint8_t> manifest_bytes) {
  const std::string seeder_path = current_exe + ".manifest";
  if (same_file(manifest_path, seeder_path)) return;
  auto written = write_synced_file(seeder_path + ".swap-tmp-", true, manifest_bytes, 0644, "manifest copy");
  if (!written) return;
  if (rename_step("rename manifest", *written, seeder_path) != 0) {
    ::unlink(written->c_str());
    return;
  }
  unlink_step("unlink manifest", manifest_path);
}

// Room for the copy of the new build beside the executable, before any byte of it is written:
// a disk filled to the last block would leave no room for the status file either.
std::optional<std::string> missing_room(const std::string& current_exe, std::size_t needed) {
  const std::filesystem::path dir = std::filesystem::path(current_exe).parent_path();
  struct statvfs fs {};
  if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) != 0) return std::nullopt;  // the write will tell
  const auto free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free_bytes >= needed) return std::nullopt;
  return "no space left on device: the new build needs " + std::to_string(needed) + " bytes in " +
         (dir.empty() ? std::string(".") : dir.string()) + ", " + std::to_string(free_bytes) + " are free";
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

using update::StageFailure;

// The checks in their order. The staged executable is read once, from one descriptor; the
// bytes that pass are the bytes that get installed.
Expected<Staged, StageFailure> verify_staged(const std::string& new_exe, const std::string& manifest_path) {
  auto manifest = update::read_staged_manifest(manifest_path, unix_now());
  if (!manifest) return unexpected(std::move(manifest).error());
  Staged staged;
  staged.manifest_bytes = std::move(manifest->bytes);
  auto binary = update::read_whole_file(new_exe);
  if (!binary) return unexpected(StageFailure{"binary_read", binary.error().message()});
  staged.binary = std::move(binary).value();

  update::Sha256 got{};
  crypto_hash_sha256(got.data(), staged.binary.data(), staged.binary.size());
  if (auto mismatch = update::check_staged_digest(manifest->body, got)) return unexpected(std::move(*mismatch));
  return staged;
}

// Says what the status file could not record, on the one channel left.
void record_status(const std::string& status_path, std::string_view stage, std::string_view message) {
  if (const int err = write_status(status_path, stage, message); err != 0) {
    updater("could not write " + status_path + ": " + os_error(err));
  }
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
    record_status(status_path, "wait_parent", "timeout");
    return 4;
  }
  std::this_thread::sleep_for(timing.settle);
  for (const auto& line : tidy_interrupted_swap(current_exe)) updater(line);

  auto staged = verify_staged(new_exe, manifest_path);
  if (!staged) {
    const StageFailure& f = staged.error();
    updater("pre-swap verification failed at '" + f.stage + "': " + f.message);
    unlink_step("unlink new", new_exe);
    unlink_step("unlink manifest", manifest_path);
    record_status(status_path, f.stage, f.message);
    return f.stage == "hash_mismatch" ? 2 : 3;
  }

  updater("parent exited and staged binary verified, swapping");
  // At every moment <exe> is a whole program, the old one or the new: the verified bytes are
  // written and synced beside it, the old build gets a second name as the backup, and one
  // rename puts the new build in its place.
  const auto install_failed = [&](const std::string& err) {
    updater("install failed: " + err);
    record_status(status_path, "install", err);
    return 4;
  };
  if (auto missing = missing_room(current_exe, staged->binary.size())) return install_failed(*missing);
  // The new file gets the old executable's permissions.
  mode_t mode = 0755;
  if (struct stat st {}; ::stat(current_exe.c_str(), &st) == 0) mode = st.st_mode & 0777;
  auto installing = write_synced_file(current_exe + ".swap-tmp-", true, staged->binary, mode, "copy");
  if (!installing) return install_failed(room_error(installing.error()));

  int err = unlink_step("unlink backup", backup_path);
  if (err == 0) err = link_step("link backup", current_exe, backup_path);
  if (err != 0) {
    ::unlink(installing->c_str());
    updater("backup failed: " + os_error(err));
    record_status(status_path, "backup", os_error(err));
    return 4;
  }
  // The syncs make the steps last through a power cut; a folder that cannot be synced still
  // holds a whole program.
  sync_folder_step("sync folder backup", current_exe);
  if (err = rename_step("rename install", *installing, current_exe); err != 0) {
    ::unlink(installing->c_str());
    ::unlink(backup_path.c_str());  // the old build never left <exe>: its second name goes
    updater("install failed: " + os_error(err) + "; restoring old");
    record_status(status_path, "install", os_error(err));
    return 4;
  }
  sync_folder_step("sync folder install", current_exe);
  if (!same_file(new_exe, current_exe)) unlink_step("unlink new", new_exe);
  keep_manifest_for_seeder(current_exe, manifest_path, staged->manifest_bytes);
  unlink_step("unlink status", status_path);
  sync_folder_step("sync folder done", current_exe);

  updater("swap done, launching " + current_exe);
  if (auto launched = spawn_detached(current_exe); !launched) {
    updater("launch failed: " + launched.error().message());
    record_status(status_path, "launch", launched.error().message());
  } else {
    updater("launched");
  }
  return 0;
}

}  // namespace talvex::swap
