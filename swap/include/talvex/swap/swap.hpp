#pragma once
// talvex-swap: waits for the desktop program to end, verifies the staged executable against
// the signed manifest once more, keeps the old executable as <exe>.bak, installs the verified
// bytes as <exe> and starts it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvex::swap {

struct SwapTiming {
  std::chrono::milliseconds parent_timeout{30000};
  std::chrono::milliseconds poll_interval{200};
  // Pause after the parent has gone, before any file is opened.
  std::chrono::milliseconds settle{800};
};

// The whole procedure; `args` is the command line including the program name. Returns the
// exit code.
int swap_main(std::span<const std::string> args, const SwapTiming& timing = {});

// An unsigned 32-bit decimal with at most one leading "+".
std::optional<std::uint32_t> parse_parent_pid(std::string_view text);

// The path's text followed by the suffix: x.exe + ".bak" is x.exe.bak.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace talvex::swap
