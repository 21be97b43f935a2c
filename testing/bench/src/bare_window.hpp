#pragma once
// The anchor for start-up figures: a bare Qt Quick window (one rectangle and one line of text),
// started as a process of its own and measured the same way as the controller and talvex-desktop.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "first_frame.hpp"

namespace talvex::bench {

// argv: <program> bare-window. Writes "frame <t> <peak KiB>" on the answer descriptor at its
// first frameSwapped, then runs until stopped.
int run_bare_window(int argc, char** argv);

// Both take `env`, the environment of the program measured beside the window: what it sets for
// the toolkit (the session bus's address, the data folders) changes the toolkit's own start-up.

// Process start to the bare window's first frameSwapped, offscreen with the software renderer,
// median of `runs`; none when it never came.
std::optional<double> bare_window_offscreen_ms(const std::filesystem::path& self,
                                               const std::map<std::string, std::string>& env, long runs,
                                               const std::filesystem::path& log);
// The bare window on `x` with the renderer `env` names, median of `runs`.
std::optional<FirstFrame> bare_window_on_x(XServer& x, const std::filesystem::path& self,
                                           const std::map<std::string, std::string>& env, long runs,
                                           const std::filesystem::path& log);

// "  beside the bare window: 1.3x its 231 ms" and the like; `ratio`, when given, is the median of
// interleaved rounds' ratios, else ms over bare_ms.
void print_beside_bare(const char* what, double ms, std::optional<double> bare_ms,
                       std::optional<double> ratio = std::nullopt);

}  // namespace talvex::bench
