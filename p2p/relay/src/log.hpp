#pragma once
// One logger per target, created on first use.
#include <spdlog/spdlog.h>

#include <memory>

namespace talvex::relay {

std::shared_ptr<spdlog::logger> client_log();  // "talvex_relay_client"
std::shared_ptr<spdlog::logger> server_log();  // "talvex_relay"

}  // namespace talvex::relay
