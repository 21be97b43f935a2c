#pragma once
// The anchor for start-up figures: a bare Qt Quick window (one rectangle and one line of text),
// started as a process of its own and measured the same way as the controller and talvex-desktop.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "first_frame.hpp"

namespace talvex::bench {

// argv: <program> bare-window. Writes "frame <t> <peak KiB>" on the answer descriptor at its
// first frameSwapped, then runs until stopped.
int run_bare_window(int argc, char** argv);

// Both take `env`, the environment of the program measured beside the window: what it sets for
// the toolkit (the session bus's address, the data folders) changes the toolkit's own start-up;
// and `cpus`, the CPUs that program runs on in the same round (see cpu_pairs).

// Process start to the bare window's first frameSwapped, offscreen with the software renderer,
// median of `runs`; none when it never came.
std::optional<double> bare_window_offscreen_ms(const std::filesystem::path& self,
                                               const std::map<std::string, std::string>& env,
                                               const std::vector<int>& cpus, long runs,
                                               const std::filesystem::path& log);
// The bare window on `x` with the renderer `env` names, median of `runs`.
std::optional<FirstFrame> bare_window_on_x(XServer& x, const std::filesystem::path& self,
                                           const std::map<std::string, std::string>& env,
                                           const std::vector<int>& cpus, long runs,
                                           const std::filesystem::path& log);

// "the controller's 131 ms beside a bare Qt Quick window's 100 ms: 1.31x" and the like. With
// `round_ratios` (interleaved rounds of the bare window and the program) the ratio is their
// median, printed with their range; else ms over bare_ms.
void print_beside_bare(const char* what, double ms, std::optional<double> bare_ms,
                       const std::vector<double>& round_ratios = {});

}  // namespace talvex::bench
