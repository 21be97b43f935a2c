#include "log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include "talvex/log.hpp"

namespace talvex::relay {

// The client runs inside a program: its lines go where the program's go (the console and the
// daily log file), under the program's filter.
std::shared_ptr<spdlog::logger> client_log() {
  static const auto log = talvex::log::get("talvex_relay_client");
  return log;
}

// The server is a program of its own, whose lines go to standard error.
std::shared_ptr<spdlog::logger> server_log() {
  static const auto log = [] {
    if (auto l = spdlog::get("talvex_relay")) return l;
    try {
      return spdlog::stderr_color_mt("talvex_relay");
    } catch (const spdlog::spdlog_ex&) {
      return spdlog::get("talvex_relay");  // spdlog throws when another thread registered the name first
    }
  }();
  return log;
}

}  // namespace talvex::relay
