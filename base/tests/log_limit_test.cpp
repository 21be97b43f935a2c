#include "talvex/log_limit.hpp"

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

namespace talvex::log {
namespace {

using namespace std::chrono_literals;
using Clock = LineLimiter::Clock;

struct Captured {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("limit_test", sink);
  Captured() { sink->set_pattern("%v"); }
  std::vector<std::string> lines() {
    auto lines = sink->last_formatted();
    for (auto& l : lines) l.pop_back();  // the line end
    return lines;
  }
};

constexpr auto warn = spdlog::level::warn;

// A peer that keeps causing one kind of line: `lines` a minute are written, then one summary.
TEST(LineLimiter, AFewLinesPerIntervalThenOneSummary) {
  Captured out;
  LineLimiter limiter({3, 60s, 8});
  const auto t0 = Clock::time_point{} + 1h;
  std::vector<bool> written;
  for (int i = 0; i < 1000; ++i) written.push_back(limiter.admit(out.logger, warn, "decode from", "aa", t0 + i * 10ms));
  EXPECT_EQ(std::count(written.begin(), written.end(), true), 3);
  EXPECT_TRUE(written[0] && written[1] && written[2]);
  EXPECT_TRUE(out.lines().empty()) << "the count waits for the end of the interval";

  // The next interval: the count of the last one first, then lines are written again.
  EXPECT_TRUE(limiter.admit(out.logger, warn, "decode from", "aa", t0 + 61s));
  EXPECT_EQ(out.lines(), std::vector<std::string>{"decode from aa: 997 more such lines in 60 s not written"});
  // An interval with nothing left out says nothing.
  EXPECT_TRUE(limiter.admit(out.logger, warn, "decode from", "aa", t0 + 130s));
  EXPECT_EQ(out.lines().size(), 1u);
}

struct KeyCase {
  const char* what;
  std::string_view kind;
  std::string_view peer;
  bool written;
};

// Each kind and each peer has its own count.
TEST(LineLimiter, KindsAndPeersCountApart) {
  Captured out;
  LineLimiter limiter({1, 60s, 8});
  const auto t = Clock::time_point{} + 1h;
  ASSERT_TRUE(limiter.admit(out.logger, warn, "decode from", "aa", t));
  const std::vector<KeyCase> cases{
      {"same kind and peer", "decode from", "aa", false},
      {"another peer", "decode from", "bb", true},
      {"another kind", "frame too big from", "aa", true},
      {"the other peer again", "decode from", "bb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(limiter.admit(out.logger, warn, c.kind, c.peer, t), c.written) << c.what;
}

// Fresh keys cost a stranger nothing: past the table's size they share one count, and the
// table forgets what has fallen silent.
TEST(LineLimiter, ACrowdOfPeersSharesOneCount) {
  Captured out;
  LineLimiter limiter({2, 60s, 4});
  const auto t0 = Clock::time_point{} + 1h;
  int written = 0;
  for (int i = 0; i < 100; ++i) written += limiter.admit(out.logger, warn, "decode from", std::to_string(i), t0) ? 1 : 0;
  EXPECT_EQ(written, 4 + 2) << "four peers on their own, the rest as one";
  EXPECT_EQ(limiter.followed(), 5u);

  // An interval later, any line sweeps the table: the crowd's count is written.
  EXPECT_TRUE(limiter.admit(out.logger, warn, "accept_bi from", "zz", t0 + 60s));
  EXPECT_EQ(out.lines(), std::vector<std::string>{"decode from other peers: 94 more such lines in 60 s not written"});
  EXPECT_EQ(limiter.followed(), 1u);
}

TEST(LineLimiter, LinesTheLoggerFiltersOutCountForNothing) {
  Captured out;
  out.logger->set_level(spdlog::level::err);
  for (int i = 0; i < 10; ++i) limited(out.logger, warn, "limit test kind", "aa", "line {}", i);
  out.logger->set_level(spdlog::level::trace);
  limited(out.logger, warn, "limit test kind", "aa", "line {}", 10);
  EXPECT_EQ(out.lines(), std::vector<std::string>{"line 10"});
}

}  // namespace
}  // namespace talvex::log
