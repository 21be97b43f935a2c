#pragma once
// One logger per target module ("talvex_core::net", "talvex_desktop", ...).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace talvex::log {

// The logger of a target, created on first use with the default logger's sinks and the
// level that the installed resolver gives for the target.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// How a target's level is chosen (the program's log filter); applied to existing and new loggers.
void set_level_resolver(std::function<spdlog::level::level_enum(std::string_view target)> resolver);

}  // namespace talvex::log
