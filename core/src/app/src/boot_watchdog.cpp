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

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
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
  const std::string needle = "\"" + std::string(key) + "\":\"";
  const auto at = json.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = json.substr(at + needle.size());
  std::size_t end = 0;
  bool escaped = false;
  for (; end < rest.size(); ++end) {
    if (escaped) {
      escaped = false;
    } else if (rest[end] == '\\') {
      escaped = true;
    } else if (rest[end] == '"') {
      break;
    }
  }
  if (end == rest.size()) return std::string();  // the text ended inside the value
  std::string value(rest.substr(0, end));
  return replace_all(replace_all(std::move(value), "\\\"", "\""), "\\\\", "\\");
}

std::optional<std::string> read_swap_status(const fs::path& exe) {
  const fs::path path = exe_with_suffix(exe, ".swap-status");
  const auto read = read_file_if_exists(path);
  if (!read || !read->has_value() || !valid_utf8(**read)) return std::nullopt;
  const std::string& text = **read;
  remove_quietly(path);
  const std::string stage = json_string_field(text, "stage").value_or("?");
  const std::string message = json_string_field(text, "message").value_or(text);
  return "last update swap failed at '" + stage + "': " + message;
}

void write_rollback_status(const fs::path& exe) {
  const std::string message = replace_all(replace_all(std::string(kRollbackMessage), "\\", "\\\\"), "\"", "\\\"");
  const std::string json = "{\"stage\":\"" + std::string(kRollbackStage) + "\",\"message\":\"" + message + "\"}";
  // Best effort: the rollback itself is done; only its notice is missing then.
  if (auto written = write_file(exe_with_suffix(exe, ".swap-status"), json); !written) {
    core_log()->warn("write the rollback notice: {}", written.error().full());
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
  const fs::path sentinel = boot_pending_path(exe);
  if (!present(sentinel)) return std::nullopt;  // the previous run ended in order

  const fs::path bak = exe_with_suffix(exe, ".bak");
  const fs::path failed = exe_with_suffix(exe, ".failed");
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

  remove_quietly(sentinel);
  if (::rename(exe.c_str(), failed.c_str()) != 0) {
    return "auto-rollback failed to set aside crashed binary: " + errno_text(errno);
  }
  if (::rename(bak.c_str(), exe.c_str()) != 0) {
    const std::string error = errno_text(errno);
    ::rename(failed.c_str(), exe.c_str());
    return "auto-rollback failed to restore .bak: " + error;
  }
  write_rollback_status(exe);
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
