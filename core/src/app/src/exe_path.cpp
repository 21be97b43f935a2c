/*
 * Resolves the running program's path from /proc/self/exe on first use and keeps that answer, even
 * a failed one, for the whole process.
 */
#include "talvex/app/exe_path.hpp"

#include <system_error>

namespace talvex::app {

const std::optional<std::filesystem::path>& current_exe() {
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
  }();
  return path;
}

}  // namespace talvex::app
