#include "relay_schedule.hpp"

#include <algorithm>

namespace talvex::relay {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

RelaySchedule::RelaySchedule(ScheduleTimers timers, Clock::time_point start, Draw draw)
    : t_(timers), draw_(std::move(draw)), next_try_(start), silent_since_(start), heard_(start), roused_(start) {}

void RelaySchedule::on(const ScheduleEvent& e, Clock::time_point now) {
  std::visit(Overload{
                 [&](const sev::Tried&) { tried(now); },
                 [&](const sev::TcpUp&) {
                   if (phase_ != Phase::trying) return;
                   phase_ = Phase::logging_in;
                   round_trip_ = now - tried_at_;
                 },
                 [&](const sev::LoggedIn&) { logged_in(now); },
                 [&](const sev::Failed&) { failed(now); },
                 [&](const sev::Heard& h) { heard(now, h.datagram); },
                 [&](const sev::Pinged&) {
                   if (phase_ == Phase::connected) pinged_ = now;
                 },
                 [&](const sev::Ended&) { ended(now); },
                 [&](const sev::Reconnect&) {
                   rouse(now);
                   // Dropped by the client once it is told; a try under way skips the wait after it.
                   reconnecting_ = phase_ == Phase::connected;
                   skip_ = true;
                   if (phase_ == Phase::waiting) next_try_ = now;
                 },
                 [&](const sign::Waits& w) {
                   if (w.until > hurry_until_) {
                     if (hurry_until_ <= now) hurry_since_ = now;
                     hurry_until_ = w.until;
                     cut_short(now);
                   }
                   // Connected, the link is asked as for what waits on it since the hurry began.
                   if (now < hurry_until_) question(hurry_since_, now);
                 },
                 [&](const sign::Unanswered& u) { question(u.since, now); },
                 [&](const sign::Wanted& w) {
                   if (wanted_ == w.wanted) return;
                   wanted_ = w.wanted;
                   cut_short(now);
                 },
                 [&](const sign::WayBack&) {
                   // Another network may be farther from the relay: the tries grow again from one SYN.
                   rouse(now);
                   cut_short(now);
                 },
                 [&](const sign::PeerLost&) {
                   checked_ = now;
                   cut_short(now);
                 },
             },
             e);
}

void RelaySchedule::tried(Clock::time_point now) {
  if (phase_ != Phase::waiting) return;
  phase_ = Phase::trying;
  tried_at_ = now;
  skip_ = reconnecting_ = gave_up_ = false;
  syns_ = syns_for_next();
  // A run that starts late in a silence (a link found dead) grows as far as its minute has room.
  if (now >= counted_from()) syns_ = std::min(syns_, 1 + extra_room(now));
}

void RelaySchedule::rouse(Clock::time_point now) {
  roused_ = now;
  unanswered_ = 0;
  extra_syns_.clear();
}

void RelaySchedule::fell_silent(Clock::time_point since) {
  silent_since_ = since;
  extra_syns_.clear();
}

// The first minute of a silence, or of a way back, is not bounded: a run's first tries grow there.
RelaySchedule::Clock::time_point RelaySchedule::counted_from() const {
  return std::max(silent_since_, roused_) + t_.syn_interval * kSynIntervalsAMinute;
}

// Unanswered, each try of a run waits for one SYN more, for a relay that may be far; past the
// longest, one SYN a try keeps the pace even, the longest coming back now and then.
std::uint64_t RelaySchedule::syns_for_next() const {
  const auto n = unanswered_ + 1;
  if (n <= kLongestTry) return n;
  return n % kLongTryEvery == 0 ? kLongestTry : 1;
}

// Past a silence's first minute, a try comes no sooner than a (kSynsAMinute - kLongestTry +
// 1)-th of a minute after the one before, and the SYNs beyond a try's first add up to no more
// than kLongestTry - 1 in any minute: no minute holds more than kSynsAMinute, a long try has
// room where it falls, and no wait grows while a minute empties for one. A tenth of an interval
// spare: the kernel's SYNs come a little late.
RelaySchedule::Clock::duration RelaySchedule::spacing() const {
  constexpr auto kTriesAMinute = static_cast<int>(kSynsAMinute - kLongestTry + 1);
  static_assert(kLongTryEvery > kTriesAMinute, "two long tries would share a minute");
  return spared_minute() / kTriesAMinute;
}

RelaySchedule::Clock::duration RelaySchedule::spared_minute() const {
  return t_.syn_interval * kSynIntervalsAMinute + t_.syn_interval / 10;
}

std::uint64_t RelaySchedule::extra_room(Clock::time_point now) const {
  const auto since = now - spared_minute();
  const auto held = std::count_if(extra_syns_.begin(), extra_syns_.end(), [&](auto at) { return at > since; });
  return kLongestTry - 1 - std::min<std::uint64_t>(kLongestTry - 1, static_cast<std::uint64_t>(held));
}

RelaySchedule::Clock::duration RelaySchedule::try_given() const {
  return std::chrono::duration_cast<Clock::duration>(t_.syn_interval * static_cast<int>(syns_) - t_.syn_interval / 10);
}

void RelaySchedule::logged_in(Clock::time_point now) {
  if (phase_ != Phase::logging_in && phase_ != Phase::trying) return;
  phase_ = Phase::connected;
  failed_ = unanswered_ = 0;
  extra_syns_.clear();
  warned_ = false;
  hurry_until_ = {};
  heard_ = roused_ = answered_ = asked_ = tick_ = now;
  pinged_ = {};
  rate_ = t_.keepalive_interval;
  question_.reset();
  last_question_ = {};
}

void RelaySchedule::failed(Clock::time_point now) {
  if (phase_ != Phase::trying && phase_ != Phase::logging_in) return;
  ++failed_;
  const bool unanswered = gave_up_ && phase_ == Phase::trying;
  unanswered_ = unanswered ? unanswered_ + 1 : 0;
  if (!unanswered) {
    fell_silent(now);  // an answer (a refusal, the relay's SYN) ended the silence
  } else {
    for (std::uint64_t k = 1; k < syns_; ++k) {
      const auto syn = tried_at_ + t_.syn_interval * static_cast<int>(k);
      if (syn >= counted_from()) extra_syns_.push_back(syn);
    }
    std::erase_if(extra_syns_, [since = now - spared_minute()](auto at) { return at <= since; });
  }
  phase_ = Phase::waiting;
  // Tries come evenly from the start of one to the next, however long each took to fail.
  plan_try(tried_at_, backoff(now), now);
}

void RelaySchedule::ended(Clock::time_point now) {
  if (phase_ != Phase::connected) return;
  phase_ = Phase::waiting;
  // A link replaced for its silence has been silent since the relay's last frame.
  fell_silent(replacing_ ? heard_ : now);
  replacing_ = false;
  plan_try(now, t_.backoff_initial, now);
}

void RelaySchedule::plan_try(Clock::time_point base, std::chrono::milliseconds wait, Clock::time_point now) {
  if (skip_) {
    next_try_ = now;
    return;
  }
  next_try_ = std::max(now, base + drawn(wait));
  if (tries_hurried(now)) next_try_ = std::min(next_try_, std::max(now, base + drawn(t_.backoff_hurried)));
  else if (next_try_ >= counted_from()) next_try_ = std::max(next_try_, base + spacing());
}

void RelaySchedule::heard(Clock::time_point now, bool datagram) {
  if (phase_ != Phase::connected) return;
  heard_ = now;
  answered_ = std::max(answered_, pinged_);
  if (datagram) datagram_read_ = now;
  // Any frame answers the question.
  if (question_ && now > *question_) question_.reset();
}

void RelaySchedule::question(Clock::time_point since, Clock::time_point now) {
  if (phase_ != Phase::connected) return;
  // The relay answered a ping from the later half of the wait: its link carried then, and the
  // wait is the peer's. Asked again each time the wait has doubled, so that a link that died
  // since is still found, and a peer away costs a few pings, not one a second.
  if (answered_ >= since + (now - since) / 2) return;
  // A question under way goes on until the relay answers it.
  if (question_ && heard_ <= *question_) return;
  // One a backoff_hurried at most: a relay that answers is not asked again at once.
  question_ = std::max(now, last_question_ + t_.backoff_hurried);
  question_asked_ = false;
  last_question_ = *question_;
}

void RelaySchedule::cut_short(Clock::time_point now) {
  if (phase_ == Phase::waiting && tries_hurried(now) && next_try_ > now + t_.backoff_hurried)
    next_try_ = now + drawn(t_.backoff_hurried);
}

// Something waits, and the relay was heard, or the client roused, within a burst: an outage that
// lasts goes on at the backoff's pace, however long something waits.
bool RelaySchedule::tries_hurried(Clock::time_point now) const {
  return (now < hurry_until_ || wanted_) && now < std::max(roused_, heard_) + t_.hurry_burst;
}

// A burst since the login, a rouse or a peer lost while something waits to be reached through the
// relay: no ping a second for as long as a friend stays away.
bool RelaySchedule::pings_hurried(Clock::time_point now) const {
  return wanted_ && now < std::max(roused_, checked_) + t_.hurry_burst;
}

bool RelaySchedule::asking(Clock::time_point now) const {
  return pings_hurried(now) || (question_ && now >= *question_);
}

// As long as the relay has gone unheard, within the bounds: an outage noticed late (a link that
// went silent) is not tried as if it had just begun.
std::chrono::milliseconds RelaySchedule::backoff(Clock::time_point now) const {
  const auto unheard = std::chrono::duration_cast<std::chrono::milliseconds>(now - heard_);
  return std::clamp(unheard, t_.backoff_initial, t_.backoff_max);
}

RelaySchedule::Clock::duration RelaySchedule::drawn(std::chrono::milliseconds d) const {
  const double at = std::clamp(draw_ ? draw_() : 1.0, 0.0, 1.0);
  const auto low = std::chrono::duration_cast<Clock::duration>(d) * 3 / 4;
  return low + std::chrono::duration_cast<Clock::duration>((std::chrono::duration_cast<Clock::duration>(d) - low) * at);
}

bool RelaySchedule::warn() {
  if (warned_) return false;
  warned_ = true;
  return true;
}

RelaySchedule::Name RelaySchedule::name(Clock::time_point now) const {
  switch (phase_) {
    case Phase::waiting: return tries_hurried(now) ? Name::hurried : Name::waiting;
    case Phase::trying: return Name::trying;
    case Phase::logging_in: return Name::logging_in;
    case Phase::connected: return asking(now) ? Name::asking : Name::connected;
  }
  return Name::waiting;
}

RelaySchedule::Due RelaySchedule::due(Clock::time_point now, Clock::time_point datagram_sent) {
  switch (phase_) {
    case Phase::waiting: return now >= next_try_ ? Due::try_now : Due::nothing;
    case Phase::trying:
    case Phase::logging_in:
      if (now < next_deadline(now)) return Due::nothing;
      gave_up_ = true;
      return Due::give_up;
    case Phase::connected: break;
  }
  const auto every = asking(now) ? t_.backoff_hurried : t_.keepalive_interval;
  const bool faster = every < rate_;
  rate_ = every;
  // Asked at once at the faster rate, or at a question's time: a quiet spell before is no silence.
  if (faster || (question_ && now >= *question_ && !question_asked_)) {
    question_asked_ = question_.has_value();
    asked_ = tick_ = now;
    return Due::ping;
  }
  if (now >= replaced_at(every)) {
    // The relay is not what failed, the link is: a fresh one at once.
    skip_ = replacing_ = true;
    return Due::replace;
  }
  if (now < tick_ + every) return Due::nothing;
  tick_ = now;
  // Datagrams crossed the link both ways within the interval (a relayed connection's own
  // keep-alive and its answer): it showed itself alive to both ends, and the relay's silence
  // still counts from its last frame. Not while a question waits for its answer.
  if (!question_ && datagram_read_ >= now - every && datagram_sent >= now - every) return Due::nothing;
  return Due::ping;
}

RelaySchedule::Clock::time_point RelaySchedule::next_deadline(Clock::time_point now) const {
  switch (phase_) {
    case Phase::waiting: return next_try_;
    case Phase::trying: return tried_at_ + std::min(try_given(), Clock::duration(t_.connect_timeout));
    // The login takes three more round trips (TLS, the challenge, its answer): a far relay's too.
    case Phase::logging_in: return tried_at_ + t_.connect_timeout + 3 * round_trip_;
    case Phase::connected: break;
  }
  const auto every = asking(now) ? t_.backoff_hurried : t_.keepalive_interval;
  if (every < rate_) return now;
  const auto next = std::min(tick_ + every, replaced_at(every));
  // A question is asked when it is due.
  if (question_ && !question_asked_) return std::min(next, std::max(now, *question_));
  return next;
}

// Three pings unanswered, and the link's round trip for the answer to the first: a far relay's
// link is not replaced while its answers are on their way.
RelaySchedule::Clock::time_point RelaySchedule::replaced_at(std::chrono::milliseconds every) const {
  return std::max(heard_, asked_) + 3 * every + round_trip_;
}

}  // namespace talvex::relay
