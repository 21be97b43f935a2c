#include "log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace talvex::relay {
namespace {

std::shared_ptr<spdlog::logger> get_or_make(const char* name) {
  if (auto l = spdlog::get(name)) return l;
  try {
    return spdlog::stderr_color_mt(name);
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(name);  // spdlog throws when another thread registered the name first
  }
}

}  // namespace

std::shared_ptr<spdlog::logger> client_log() {
  static const auto log = get_or_make("talvex_relay_client");
  return log;
}

std::shared_ptr<spdlog::logger> server_log() {
  static const auto log = get_or_make("talvex_relay");
  return log;
}

}  // namespace talvex::relay
