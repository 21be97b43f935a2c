#pragma once
// The running executable's path, read once: later renames of the file (an update swap, a
// rollback) must not change which path the program acts on.
#include <filesystem>
#include <optional>

namespace talvex::app {

// The first call reads it; call once early at start-up.
const std::optional<std::filesystem::path>& current_exe();

}  // namespace talvex::app
