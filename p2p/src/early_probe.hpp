#pragma once
// Whether a question that could not leave, the congestion window being full of what is unanswered,
// runs the transport's loss timer now: only its probes go past a full window, and ngtcp2 has no call
// to send one early, so its deadline is handled as if that time had come. Each guard is a reason
// not to, checked in this order; the first that holds decides.
#include <cstdint>

namespace talvex::p2p::detail {

enum class EarlyProbe {
  Run,
  Answered,         // nothing sent is unanswered
  Checking,         // a check of another path is under way; its failure must not come early
  QuestionLeft,     // the question got out: the window had room
  NoLossTimer,      // no loss timer armed, or it is due anyway
  LossFoundByTime,  // a loss found by time: handled early, its congestion event would be dated ahead
  NearIdleTimeout,  // handling that time would run out the idle timeout
  TooSoon,          // each run doubles the loss timer's next wait: at most one per retry interval
  NearerDeadline,   // another deadline of ngtcp2's comes first: tried again once the timer has run it
};

struct EarlyProbeFacts {
  bool unanswered = false;
  bool checking = false;
  bool question_left = false;
  std::uint64_t now = 0;
  std::uint64_t loss_timer = UINT64_MAX;  // ngtcp2's loss detection timer
  bool loss_by_time = false;
  std::uint64_t idle_end = UINT64_MAX;  // when the idle timeout would end the connection
  std::uint64_t last_probe = 0;         // the last early run; 0: none
  std::uint64_t retry = 0;              // the retry interval
  std::uint64_t expiry = UINT64_MAX;    // ngtcp2's nearest deadline
};

constexpr EarlyProbe early_probe(const EarlyProbeFacts& f) {
  if (!f.unanswered) return EarlyProbe::Answered;
  if (f.checking) return EarlyProbe::Checking;
  if (f.question_left) return EarlyProbe::QuestionLeft;
  if (f.loss_timer == UINT64_MAX || f.loss_timer <= f.now) return EarlyProbe::NoLossTimer;
  if (f.loss_by_time) return EarlyProbe::LossFoundByTime;
  if (f.idle_end != UINT64_MAX && f.loss_timer + f.retry >= f.idle_end) return EarlyProbe::NearIdleTimeout;
  if (f.last_probe != 0 && f.now - f.last_probe < f.retry) return EarlyProbe::TooSoon;
  if (f.expiry < f.loss_timer) return EarlyProbe::NearerDeadline;
  return EarlyProbe::Run;
}

}  // namespace talvex::p2p::detail
