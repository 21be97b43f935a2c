#pragma once
// The anchor for start-up figures: a bare Qt Quick window (one rectangle and one line of text),
// started as a process of its own and measured the same way as the controller and talvex-desktop.
#include <filesystem>
#include <optional>
#include <string>

#include "first_frame.hpp"

namespace talvex::bench {

// argv: <program> bare-window. Writes "frame <t> <peak KiB>" on the answer descriptor at its
// first frameSwapped, then runs until stopped.
int run_bare_window(int argc, char** argv);

// Process start to the bare window's first frameSwapped, offscreen with the software renderer,
// median of `runs`; none when it never came.
std::optional<double> bare_window_offscreen_ms(const std::filesystem::path& self, long runs,
                                               const std::filesystem::path& log);
// The bare window on `x` with `backend` ("" for the toolkit's choice), median of `runs`.
std::optional<FirstFrame> bare_window_on_x(XServer& x, const std::filesystem::path& self, const std::string& backend,
                                           long runs, const std::filesystem::path& log);

// "  beside the bare window: 1.3x its 231 ms" and the like; `ratio`, when given, is the median of
// interleaved rounds' ratios, else ms over bare_ms.
void print_beside_bare(const char* what, double ms, std::optional<double> bare_ms,
                       std::optional<double> ratio = std::nullopt);

}  // namespace talvex::bench
