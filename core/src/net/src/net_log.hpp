#pragma once
#include <memory>

#include "talvex/log.hpp"

namespace talvex::net {

// The network side's logger, looked up once.
inline const std::shared_ptr<spdlog::logger>& net_log() {
  static const auto logger = log::get("talvex_core::net");
  return logger;
}

}  // namespace talvex::net
