#include "talvex/app/boot_watchdog.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "talvex/app/exe_path.hpp"
#include "talvex/app/file_io.hpp"
#include "talvex/app/white_space.hpp"
#include "talvex/log.hpp"
#include "talvex/swap/file_steps.hpp"
#include "talvex/swap/leftovers.hpp"
#include "talvex/swap/status_file.hpp"

extern char** environ;

namespace talvex::app {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> core_log() { return log::get("talvex_core"); }

std::string errno_text(int err) { return std::strerror(err); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

struct RelaunchHook {
  std::mutex mutex;
  std::function<void()> fn;
};

RelaunchHook& relaunch_hook() {
  static RelaunchHook h;
  return h;
}

std::optional<std::string> spawn_error(const fs::path& exe) {
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return errno_text(rc);
  return std::nullopt;
}

}  // namespace

fs::path exe_with_suffix(const fs::path& exe, std::string_view suffix) {
  return fs::path(exe.string() + std::string(suffix));
}

std::optional<std::string> json_string_field(std::string_view json, std::string_view key) {
  return swap::json_string_field(json, key);
}

std::optional<std::string> read_swap_status(const fs::path& exe) {
  const fs::path path = exe_with_suffix(exe, ".swap-status");
  const auto read = read_file_if_exists(path);
  if (!read || !read->has_value() || !valid_utf8(**read)) return std::nullopt;
  remove_quietly(path);
  return swap::describe_swap_status(**read);
}

void write_rollback_status(const fs::path& exe) {
  // Best effort: the rollback itself is done; only its notice is missing then.
  if (const int err = swap::write_status(exe_with_suffix(exe, ".swap-status"), kRollbackStage, kRollbackMessage)) {
    core_log()->warn("write the rollback notice: {}", errno_text(err));
  }
}

fs::path boot_pending_path(const fs::path& exe) { return exe_with_suffix(exe, ".boot-pending"); }

std::optional<fs::path> boot_pending_path() {
  const auto& exe = current_exe();
  if (!exe) return std::nullopt;
  return boot_pending_path(*exe);
}

Result<void> write_boot_pending(const fs::path& exe) {
  return write_file(boot_pending_path(exe), "");
}

Result<void> clear_boot_pending(const fs::path& exe) {
  const fs::path path = boot_pending_path(exe);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(Error(errno_text(errno)).context("remove " + path.string()));
  }
  return {};
}

void set_before_relaunch(std::function<void()> fn) {
  std::lock_guard lock(relaunch_hook().mutex);
  relaunch_hook().fn = std::move(fn);
}

std::optional<std::string> boot_watchdog(const fs::path& exe, const WatchdogOptions& options) {
  for (const auto& line : swap::tidy_interrupted_swap(exe)) core_log()->warn("{}", line);
  const fs::path sentinel = boot_pending_path(exe);
  const fs::path bak = exe_with_suffix(exe, ".bak");
  const fs::path failed = exe_with_suffix(exe, ".failed");
  // A rollback killed before its rename has given the crashed build its second name already:
  // it goes on from there, sentinel or not.
  const bool resuming = present(bak) && swap::same_file(exe.string(), failed.string());
  if (!resuming) {
    if (!present(sentinel)) return std::nullopt;  // the previous run ended in order
    if (present(failed)) {
      remove_quietly(sentinel);
      return "auto-rollback failed: a previous run was already rolled back and the install still "
             "crashed on launch. Manual reinstall required. Previous binary at " +
             failed.string();
    }
    if (!present(bak)) {
      // Not a fresh install, or one that has started successfully since: nothing to undo.
      remove_quietly(sentinel);
      return std::nullopt;
    }
    // At every step <exe> is a whole build: the crashed one keeps a second name, and one
    // rename brings the backup back over it.
    if (const int err = swap::link_step("link failed", exe.string(), failed.string())) {
      return "auto-rollback failed to set aside crashed binary: " + errno_text(err);
    }
  }
  write_rollback_status(exe);
  swap::unlink_step("unlink sentinel", sentinel.string());
  if (const int err = swap::rename_step("rename restore", bak.string(), exe.string())) {
    // Back to where the crash left things: the next crash tries again.
    ::unlink(failed.c_str());
    ::unlink(exe_with_suffix(exe, ".swap-status").c_str());
    return "auto-rollback failed to restore .bak: " + errno_text(err);
  }
  swap::sync_folder_step("sync folder rollback", exe.string());
  {
    // The restored program must find the single-instance lock free, or it would just exit.
    std::lock_guard lock(relaunch_hook().mutex);
    if (relaunch_hook().fn) relaunch_hook().fn();
  }
  if (auto error = spawn_error(exe)) return "auto-rollback completed but re-spawn failed: " + *error;
  std::this_thread::sleep_for(options.settle);
  std::_Exit(0);
}

// A build that has started well needs neither the backup of a swap nor the build a rollback
// set aside: a later unclean exit of it is no failed update, and the next swap may roll back.
void confirm_boot(const fs::path& exe) {
  for (const char* suffix : {".bak", ".failed"}) {
    const fs::path path = exe_with_suffix(exe, suffix);
    if (!present(path)) continue;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) core_log()->warn("boot-watchdog could not retire {}: {}", path.string(), ec.message());
  }
}

std::optional<std::string> read_swap_status() {
  const auto& exe = current_exe();
  if (!exe) return std::nullopt;
  auto text = read_swap_status(*exe);
  if (text) core_log()->warn("{}", *text);
  return text;
}

std::optional<std::string> boot_watchdog() {
  const auto& exe = current_exe();
  if (!exe) {
    // The previous launch's sentinel cannot even be found without the path.
    return std::nullopt;
  }
  auto message = boot_watchdog(*exe);
  if (message) core_log()->error("{}", *message);
  return message;
}

void write_boot_pending_or_warn() {
  const auto& exe = current_exe();
  auto written = exe ? write_boot_pending(*exe) : Result<void>(fail("compute boot-pending path"));
  if (!written) core_log()->warn("boot-watchdog sentinel write failed: {}", written.error().full());
}

void clear_boot_pending_or_warn() {
  const auto& exe = current_exe();
  auto cleared = exe ? clear_boot_pending(*exe) : Result<void>(fail("compute boot-pending path"));
  if (!cleared) core_log()->warn("boot-watchdog sentinel clear failed: {}", cleared.error().full());
}

void confirm_boot() {
  if (const auto& exe = current_exe()) confirm_boot(*exe);
}

}  // namespace talvex::app
