#pragma once
// The desktop side of an update swap: the swap helper's status report, the boot sentinel
// that tells a crashed launch from an orderly end, and the automatic rollback of a freshly
// swapped-in executable that crashed before it had started successfully once.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.hpp"

namespace talvex::app {

inline constexpr std::string_view kRollbackStage = "auto-rollback";
inline constexpr std::string_view kRollbackMessage = "previous launch crashed; rolled back to prior binary";
// A run that lasts this long after its window is shown counts as a successful start.
inline constexpr std::chrono::seconds kBootConfirmDelay{30};

// The running executable's path plus a suffix (".boot-pending", ".bak", ".failed", ".swap-status").
std::filesystem::path exe_with_suffix(const std::filesystem::path& exe, std::string_view suffix);

// The value of a string field of a flat JSON text, escapes undone; nothing when absent.
std::optional<std::string> json_string_field(std::string_view json, std::string_view key);

// Reads and deletes the swap helper's status file; the text to show, when there was one.
std::optional<std::string> read_swap_status(const std::filesystem::path& exe);

void write_rollback_status(const std::filesystem::path& exe);

std::filesystem::path boot_pending_path(const std::filesystem::path& exe);
Result<void> write_boot_pending(const std::filesystem::path& exe);
Result<void> clear_boot_pending(const std::filesystem::path& exe);

// Runs before the rollback starts the restored executable: it releases what that program
// must be able to take, the single-instance lock first of all.
void set_before_relaunch(std::function<void()> fn);

struct WatchdogOptions {
  std::chrono::milliseconds settle{200};  // wait after starting the restored executable
};

// Acts on a sentinel left by a launch that did not end in order. A rollback that starts the
// restored executable ends this process with status 0; otherwise returns the message to show.
std::optional<std::string> boot_watchdog(const std::filesystem::path& exe, const WatchdogOptions& options = {});

// The swapped-in executable has started successfully: from now on a crash of it is no reason
// to go back, so the backup stops being a rollback target.
void confirm_boot(const std::filesystem::path& exe);

// The same for the running executable (its path read once at start), logging as start-up does.
std::optional<std::filesystem::path> boot_pending_path();
std::optional<std::string> read_swap_status();
std::optional<std::string> boot_watchdog();
void write_boot_pending_or_warn();
void clear_boot_pending_or_warn();
void confirm_boot();

}  // namespace talvex::app
