#pragma once
// What a test's relay clients log, gathered for the test to look for.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace talvex::relay::testing {

using namespace std::chrono_literals;

// Collects what the relay client logs while it lives. Make it before the clients and let it go
// after them: no client may log while its sink is added or removed.
class ClientLog {
 public:
  ClientLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    logger_ = spdlog::get("talvex_relay_client");
    if (!logger_) logger_ = spdlog::stderr_color_mt("talvex_relay_client");
    logger_->sinks().push_back(sink_);
  }
  ~ClientLog() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // Whether a line holding `text` is logged within `timeout`.
  bool shows(const std::string& text, std::chrono::milliseconds timeout = 5s) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const auto& line : sink_->last_formatted())
        if (line.find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Lines holding `text` so far.
  std::size_t count(const std::string& text) const {
    const auto lines = sink_->last_formatted();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }
  std::string all() const {
    std::string out;
    for (const auto& line : sink_->last_formatted()) out += line;
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace talvex::relay::testing
