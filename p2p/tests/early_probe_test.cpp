// The guards of the early loss-timer run, one case each: every fact as in a stuck sender that may
// run it, but the one the guard looks at.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "early_probe.hpp"

namespace talvex::p2p::detail {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

// Asked at 10 s, unanswered, the loss timer 300 ms ahead, the idle timeout far off, no early run
// for 5 s, nothing else due before the loss timer.
EarlyProbeFacts stuck() {
  EarlyProbeFacts f;
  f.unanswered = true;
  f.now = 10'000 * kMs;
  f.loss_timer = f.now + 300 * kMs;
  f.idle_end = f.now + 40'000 * kMs;
  f.last_probe = f.now - 5'000 * kMs;
  f.retry = 2'000 * kMs;
  f.expiry = f.loss_timer;
  return f;
}

struct Guard {
  std::string name;
  std::function<void(EarlyProbeFacts&)> change;
  EarlyProbe want;
};

void PrintTo(const Guard& g, std::ostream* os) { *os << g.name; }

class EarlyProbeGuards : public ::testing::TestWithParam<Guard> {};

TEST_P(EarlyProbeGuards, StopTheRunForTheirReasonAlone) {
  EarlyProbeFacts f = stuck();
  GetParam().change(f);
  EXPECT_EQ(early_probe(f), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyProbeGuards,
    ::testing::Values(
        Guard{"Stuck", [](EarlyProbeFacts&) {}, EarlyProbe::Run},
        Guard{"NeverRunBefore", [](EarlyProbeFacts& f) { f.last_probe = 0; }, EarlyProbe::Run},
        Guard{"Answered", [](EarlyProbeFacts& f) { f.unanswered = false; }, EarlyProbe::Answered},
        Guard{"Checking", [](EarlyProbeFacts& f) { f.checking = true; }, EarlyProbe::Checking},
        Guard{"QuestionLeft", [](EarlyProbeFacts& f) { f.question_left = true; }, EarlyProbe::QuestionLeft},
        Guard{"NoLossTimer", [](EarlyProbeFacts& f) { f.loss_timer = f.expiry = UINT64_MAX; }, EarlyProbe::NoLossTimer},
        Guard{"LossTimerDue", [](EarlyProbeFacts& f) { f.loss_timer = f.expiry = f.now; }, EarlyProbe::NoLossTimer},
        Guard{"LossFoundByTime", [](EarlyProbeFacts& f) { f.loss_by_time = true; }, EarlyProbe::LossFoundByTime},
        Guard{"NearIdleTimeout", [](EarlyProbeFacts& f) { f.idle_end = f.loss_timer + f.retry; },
              EarlyProbe::NearIdleTimeout},
        Guard{"NoIdleTimeout", [](EarlyProbeFacts& f) { f.idle_end = UINT64_MAX; }, EarlyProbe::Run},
        Guard{"TooSoon", [](EarlyProbeFacts& f) { f.last_probe = f.now - f.retry + 1; }, EarlyProbe::TooSoon},
        Guard{"NearerDeadline", [](EarlyProbeFacts& f) { f.expiry = f.loss_timer - 1; }, EarlyProbe::NearerDeadline}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace talvex::p2p::detail
