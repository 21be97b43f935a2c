#pragma once
// The crash hook: an uncaught exception or a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL) on any thread writes "talvex-crash-<unix seconds>.log" into the data directory,
// reports its path on standard error, and then hands over to the handler installed before.
#include <filesystem>
#include <optional>

namespace talvex::app {

// The first call installs it; later calls change nothing.
void install_crash_hook(const std::optional<std::filesystem::path>& data_dir);

}  // namespace talvex::app
