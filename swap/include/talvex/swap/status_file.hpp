#pragma once
// The swap status file beside the executable: one line {"stage":"…","message":"…"} without a
// line end, written by the swap helper on failure and by the desktop program after a rollback,
// read (and deleted) by the next start of the desktop program. Plain text rules, not a JSON
// library: the stage is written as it is, the message with backslashes doubled and then
// double quotes escaped.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::swap {

inline constexpr std::string_view kStatusSuffix = ".swap-status";

std::string status_file_text(std::string_view stage, std::string_view message);

// The value of "key":"…" in `text`, unescaped; nothing when the key is absent.
std::optional<std::string> json_string_field(std::string_view text, std::string_view key);

// "last update swap failed at '{stage}': {message}", with "?" for a missing stage and the
// whole text for a missing message.
std::string describe_swap_status(std::string_view text);

// Replaces the whole file at once (a reader finds the old file, the new one or none); 0, or
// the errno that kept it from being written.
int write_status(const std::filesystem::path& status_path, std::string_view stage,
                  std::string_view message);

}  // namespace talvex::swap
