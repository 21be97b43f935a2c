/*
 * Creates named loggers on demand and sets their levels through one replaceable resolver. Both
 * entry points hold the same mutex, so a new logger is either registered before a resolver change
 * reaches all loggers or created with the new one.
 */
#include "talvex/log.hpp"

#include <mutex>

namespace talvex::log {
namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::function<spdlog::level::level_enum(std::string_view)>& resolver() {
  static std::function<spdlog::level::level_enum(std::string_view)> r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  std::lock_guard lock(registry_mutex());
  // Looked up under the lock that also covers registration: register_logger throws on a name
  // already taken.
  if (auto existing = spdlog::get(target)) return existing;
  const auto& sinks = spdlog::default_logger()->sinks();
  auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  logger->set_level(resolver() ? resolver()(target) : spdlog::default_logger()->level());
  spdlog::register_logger(logger);
  return logger;
}

void set_level_resolver(std::function<spdlog::level::level_enum(std::string_view)> r) {
  std::lock_guard lock(registry_mutex());
  resolver() = std::move(r);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) {
    // Runs with the mutex held, so a resolver must not call get(); an empty one leaves existing
    // levels alone.
    if (resolver()) l->set_level(resolver()(l->name()));
  });
}

}  // namespace talvex::log
