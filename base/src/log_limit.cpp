/*
 * Decides whether a line may be written and keeps count of those refused. Under the mutex, admit()
 * first sweeps out ended entries if a sweep is due, then finds or makes the entry for the line and
 * counts it. Summaries are gathered on the way and logged only after the mutex is released, so a
 * slow sink does not hold up other callers.
 */
#include "talvex/log_limit.hpp"

#include <vector>

namespace talvex::log {

LineLimiter::Summary LineLimiter::summary_of(Entry& entry) const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits_.interval).count();
  return {entry.logger, entry.level,
          entry.kind + (entry.peer.empty() ? "" : " " + entry.peer) + ": " + std::to_string(entry.left_out) +
              " more such lines in " +
              std::to_string(seconds) + " s not written"};
}

bool LineLimiter::admit(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
                        std::string_view kind, std::string_view peer, Clock::time_point now) {
  std::vector<Summary> due;
  bool write = false;
  {
    std::lock_guard lock(mutex_);
    const auto ended = [&](const Entry& e) { return now - e.started >= limits_.interval; };
    // The full walk happens at most once per interval, not on each line; an entry that ends
    // between sweeps is restarted below.
    if (now >= next_sweep_) {
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (!ended(it->second)) {
          ++it;
          continue;
        }
        if (it->second.left_out > 0) due.push_back(summary_of(it->second));
        it = entries_.erase(it);
      }
      next_sweep_ = now + limits_.interval;
    }
    // The newline keeps kind and peer apart: "ab" with "c" and "a" with "bc" give different keys.
    std::string key = std::string(kind) + '\n' + std::string(peer);
    auto it = entries_.find(key);
    if (it == entries_.end() && entries_.size() >= limits_.keys) {
      // A crowd of peers (fresh keys cost nothing) shares one count, so the table stays small.
      peer = "other peers";
      key = std::string(kind) + '\n' + std::string(peer);
      // The shared entry may itself be new, so the table can pass limits_.keys by one per kind:
      // with keys = 4 and one kind, it holds 5.
      it = entries_.find(key);
    }
    if (it == entries_.end()) {
      it = entries_.emplace(std::move(key), Entry{logger, level, std::string(kind), std::string(peer), now}).first;
    } else if (ended(it->second)) {
      if (it->second.left_out > 0) due.push_back(summary_of(it->second));
      it->second.started = now;
      it->second.written = 0;
      it->second.left_out = 0;
    }
    Entry& entry = it->second;
    write = entry.written < limits_.lines;
    if (write) {
      ++entry.written;
    } else {
      // With lines = 3, a thousand calls within one interval leave 997 here.
      ++entry.left_out;
    }
  }
  for (const auto& s : due) s.logger->log(s.level, "{}", s.text);
  return write;
}

std::size_t LineLimiter::followed() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

LineLimiter& peer_lines() {
  static LineLimiter* limiter = new LineLimiter;  // never destroyed: lines may come until the end
  return *limiter;
}

}  // namespace talvex::log
