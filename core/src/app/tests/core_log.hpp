#pragma once
// The last lines of the core's log while a test looks at them.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "talvex/log.hpp"

namespace talvex::app::testing {

// The core's last log lines while a `CoreLog` lives. The sink is added once and never taken
// out: the logger's list of sinks must not change while runtime threads log through it.
class CoreLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void keep(bool on) {
    std::lock_guard lock(mutex_);
    keeping_ = on;
    lines_.clear();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!keeping_) return;
    spdlog::memory_buf_t out;
    formatter_->format(msg, out);
    lines_.emplace_back(out.data(), out.size());
    if (lines_.size() > 64) lines_.pop_front();
  }
  void flush_() override {}

 private:
  bool keeping_ = false;
  std::deque<std::string> lines_;
};

class CoreLog {
 public:
  CoreLog() : sink_(core_lines()) { sink_->keep(true); }
  ~CoreLog() { sink_->keep(false); }
  CoreLog(const CoreLog&) = delete;
  CoreLog& operator=(const CoreLog&) = delete;
  bool has(const std::string& needle) const {
    const auto lines = sink_->lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }

 private:
  static std::shared_ptr<CoreLines> core_lines() {
    static const auto sink = [] {
      auto s = std::make_shared<CoreLines>();
      log::get("talvex_core")->sinks().push_back(s);
      return s;
    }();
    return sink;
  }
  std::shared_ptr<CoreLines> sink_;
};

}  // namespace talvex::app::testing
