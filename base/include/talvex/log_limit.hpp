#pragma once
// Lines that what a peer sends can cause, limited per kind and peer: the first few of an
// interval are written, the rest are counted, and one line says how many were left out. A
// peer can then make the log grow only by a few lines a minute, however fast it sends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

namespace talvex::log {

class LineLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t lines = 5;  // per kind and peer in one interval
    Clock::duration interval = std::chrono::seconds(60);
    std::size_t keys = 64;  // kinds and peers followed one by one; more share one count per kind
  };

  LineLimiter() = default;
  explicit LineLimiter(Limits limits) : limits_(limits) {}

  // Whether a line of `kind` about `peer` may be written now. Counts left out over an interval
  // that has ended are written first, as one line each on the logger that was asked for them:
  // "<kind> <peer>: <n> more such lines in <s> s not written" (an empty peer is left out). The count of a kind and peer that
  // fall silent is written with the next line any peer causes an interval later.
  bool admit(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level, std::string_view kind,
             std::string_view peer, Clock::time_point now = Clock::now());

  // Kinds and peers followed now (tests).
  std::size_t followed();

 private:
  struct Entry {
    std::shared_ptr<spdlog::logger> logger;
    spdlog::level::level_enum level;
    std::string kind;
    std::string peer;
    Clock::time_point started;
    std::size_t written = 0;
    std::uint64_t left_out = 0;
  };
  struct Summary {
    std::shared_ptr<spdlog::logger> logger;
    spdlog::level::level_enum level;
    std::string text;
  };

  Summary summary_of(Entry& entry) const;

  Limits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point next_sweep_{};
};

// The one every peer-driven line of the program goes through.
LineLimiter& peer_lines();

// Writes the line unless this kind of line about this peer has been written too often lately;
// true when it was written. The line should begin with `kind`, so that the summary reads like it.
template <class... Args>
bool limited(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level, std::string_view kind,
             std::string_view peer, spdlog::format_string_t<Args...> format, Args&&... args) {
  if (!logger->should_log(level) || !peer_lines().admit(logger, level, kind, peer)) return false;
  logger->log(level, format, std::forward<Args>(args)...);
  return true;
}

}  // namespace talvex::log
