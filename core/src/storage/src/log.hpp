#pragma once
#include <spdlog/spdlog.h>

#include <memory>

namespace talvex::storage {

// The logger of this module: the one registered under its target name when start-up has
// set logging up, otherwise a copy of the default logger under that name.
inline std::shared_ptr<spdlog::logger> storage_log() {
  static constexpr const char* kTarget = "talvex_core::storage";
  if (auto registered = spdlog::get(kTarget)) return registered;
  return spdlog::default_logger()->clone(kTarget);
}

}  // namespace talvex::storage
