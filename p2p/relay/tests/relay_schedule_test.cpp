// The relay client's schedule, state by event: for each state it can be in and each event it can
// be fed (and the next deadline coming), what it is in then, what is due, and its next deadline.
// Every wait falls at the end of its range [3d/4, d]. A state or an event added without its rows
// fails the coverage check.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "relay_schedule.hpp"

namespace talvex::relay {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Name = RelaySchedule::Name;
using Due = RelaySchedule::Due;

const Clock::time_point kStart = Clock::time_point{} + 1000s;
Clock::time_point at(std::chrono::milliseconds ms) { return kStart + ms; }

ScheduleTimers timers() {
  ScheduleTimers t;
  t.backoff_initial = 500ms;
  t.backoff_max = 8s;
  t.backoff_hurried = 1s;
  t.hurry_burst = 30s;
  t.connect_timeout = 10s;
  t.keepalive_interval = 15s;
  t.syn_interval = 1s;
  return t;
}

// A schedule brought into a state, and the moment the row's event comes.
struct Setup {
  RelaySchedule schedule{timers(), kStart, [] { return 1.0; }};
  Clock::time_point now;
};

const Clock::time_point kNever{};

void feed(Setup& s, const ScheduleEvent& e, std::chrono::milliseconds when) { s.schedule.on(e, at(when)); }

// Each state, reached as the client reaches it.
Setup into(Name state) {
  Setup s;
  switch (state) {
    case Name::waiting:
      // A try a minute and more after the start, refused: the relay unheard since the start.
      feed(s, sev::Tried{}, 100s);
      feed(s, sev::Failed{}, 100'500ms);
      s.now = at(101s);
      break;
    case Name::hurried:
      feed(s, sev::Tried{}, 100s);
      feed(s, sev::Failed{}, 100'500ms);
      feed(s, sign::WayBack{}, 100'800ms);
      feed(s, sign::Wanted{true}, 100'900ms);
      s.now = at(101s);
      break;
    case Name::trying:
      feed(s, sev::Tried{}, 100s);
      s.now = at(100'500ms);
      break;
    case Name::logging_in:
      feed(s, sev::Tried{}, 100s);
      feed(s, sev::TcpUp{}, 100'100ms);
      s.now = at(100'500ms);
      break;
    case Name::connected:
      feed(s, sev::Tried{}, 100s);
      feed(s, sev::TcpUp{}, 100'100ms);
      feed(s, sev::LoggedIn{}, 100'200ms);
      s.now = at(105'200ms);
      break;
    case Name::asking:
      feed(s, sev::Tried{}, 100s);
      feed(s, sev::TcpUp{}, 100'100ms);
      feed(s, sev::LoggedIn{}, 100'200ms);
      feed(s, sign::Unanswered{at(100'200ms)}, 105'200ms);
      EXPECT_EQ(s.schedule.due(at(105'200ms), kNever), Due::ping);
      feed(s, sev::Pinged{}, 105'200ms);
      s.now = at(105'700ms);
      break;
    case Name::count_: break;
  }
  return s;
}

enum class Ev {
  tried,
  tcp_up,
  logged_in,
  failed,
  heard,
  pinged,
  ended,
  reconnect,
  waits,            // a connection waits for a minute
  unanswered,       // sent 4 s ago
  unanswered_long,  // sent 10 s ago: the relay answered in the later half of the wait
  wanted,           // a friend waits
  unwanted,         // none waits
  way_back,         // an address change, a packet after a silence, the user writing
  peer_lost,
  deadline,  // no event: the next deadline comes
  count_,
};

const char* label(Ev e) {
  constexpr const char* names[] = {"tried",      "tcp_up", "logged_in", "failed",   "heard",     "pinged",
                                   "ended",      "reconnect", "waits",  "unanswered", "unanswered_long",
                                   "wanted",     "unwanted", "way_back", "peer_lost", "deadline"};
  static_assert(std::size(names) == static_cast<std::size_t>(Ev::count_));
  return names[static_cast<std::size_t>(e)];
}

std::optional<ScheduleEvent> event(Ev e, Clock::time_point now) {
  switch (e) {
    case Ev::tried: return sev::Tried{};
    case Ev::tcp_up: return sev::TcpUp{};
    case Ev::logged_in: return sev::LoggedIn{};
    case Ev::failed: return sev::Failed{};
    case Ev::heard: return sev::Heard{};
    case Ev::pinged: return sev::Pinged{};
    case Ev::ended: return sev::Ended{};
    case Ev::reconnect: return sev::Reconnect{};
    case Ev::waits: return sign::Waits{now + 60s};
    case Ev::unanswered: return sign::Unanswered{now - 4s};
    case Ev::unanswered_long: return sign::Unanswered{now - 10s};
    case Ev::wanted: return sign::Wanted{true};
    case Ev::unwanted: return sign::Wanted{false};
    case Ev::way_back: return sign::WayBack{};
    case Ev::peer_lost: return sign::PeerLost{};
    case Ev::deadline:
    case Ev::count_: break;
  }
  return std::nullopt;
}

struct Row {
  Name state;
  Ev event;
  Name then;
  Due due;
  std::chrono::milliseconds deadline;  // from the event's moment (from the deadline's, for `deadline`)
};

// What a state does with everything that does not concern it.
#define SAME(state, ev, deadline) {Name::state, Ev::ev, Name::state, Due::nothing, deadline}

constexpr Row kRows[] = {
    // Waiting on the backoff, the relay unheard for 100 s: the next try 8 s after the last began.
    {Name::waiting, Ev::tried, Name::trying, Due::nothing, 900ms},  // given up before a second SYN
    SAME(waiting, tcp_up, 7s), SAME(waiting, logged_in, 7s), SAME(waiting, failed, 7s), SAME(waiting, heard, 7s),
    SAME(waiting, pinged, 7s), SAME(waiting, ended, 7s),
    {Name::waiting, Ev::reconnect, Name::waiting, Due::try_now, 0ms},
    // Past the burst (the relay unheard that long), something waiting keeps the even pace.
    SAME(waiting, waits, 7s), SAME(waiting, unanswered, 7s), SAME(waiting, unanswered_long, 7s),
    SAME(waiting, wanted, 7s), SAME(waiting, unwanted, 7s),
    // A sign of a way back with nothing waiting: the pace stays.
    SAME(waiting, way_back, 7s), SAME(waiting, peer_lost, 7s),
    {Name::waiting, Ev::deadline, Name::waiting, Due::try_now, 0ms},

    // A friend waits and a way back was seen a moment ago: a try within a second.
    {Name::hurried, Ev::tried, Name::trying, Due::nothing, 900ms},
    SAME(hurried, tcp_up, 900ms), SAME(hurried, logged_in, 900ms), SAME(hurried, failed, 900ms),
    SAME(hurried, heard, 900ms), SAME(hurried, pinged, 900ms), SAME(hurried, ended, 900ms),
    {Name::hurried, Ev::reconnect, Name::hurried, Due::try_now, 0ms},
    SAME(hurried, waits, 900ms), SAME(hurried, unanswered, 900ms), SAME(hurried, unanswered_long, 900ms),
    SAME(hurried, wanted, 900ms),
    // Nobody waits any more: the try already planned stays.
    {Name::hurried, Ev::unwanted, Name::waiting, Due::nothing, 900ms},
    SAME(hurried, way_back, 900ms), SAME(hurried, peer_lost, 900ms),
    {Name::hurried, Ev::deadline, Name::hurried, Due::try_now, 0ms},

    // A SYN out for half a second.
    SAME(trying, tried, 400ms),
    // Answered after half a second: the login is given 10 s and three such round trips.
    {Name::trying, Ev::tcp_up, Name::logging_in, Due::nothing, 11s},
    {Name::trying, Ev::logged_in, Name::connected, Due::nothing, 15s},
    // Refused: the next try 8 s after this one began.
    {Name::trying, Ev::failed, Name::waiting, Due::nothing, 7'500ms},
    SAME(trying, heard, 400ms), SAME(trying, pinged, 400ms), SAME(trying, ended, 400ms),
    SAME(trying, reconnect, 400ms), SAME(trying, waits, 400ms), SAME(trying, unanswered, 400ms),
    SAME(trying, unanswered_long, 400ms), SAME(trying, wanted, 400ms), SAME(trying, unwanted, 400ms),
    SAME(trying, way_back, 400ms), SAME(trying, peer_lost, 400ms),
    // Unanswered for 0.9 s: given up, before the kernel sends the SYN again.
    {Name::trying, Ev::deadline, Name::trying, Due::give_up, 0ms},

    // The TCP connection up, the login under way: given up 10 s and three round
    // trips (0.1 s) after the try began.
    SAME(logging_in, tried, 9'800ms), SAME(logging_in, tcp_up, 9'800ms),
    {Name::logging_in, Ev::logged_in, Name::connected, Due::nothing, 15s},
    {Name::logging_in, Ev::failed, Name::waiting, Due::nothing, 7'500ms},
    SAME(logging_in, heard, 9'800ms), SAME(logging_in, pinged, 9'800ms), SAME(logging_in, ended, 9'800ms),
    SAME(logging_in, reconnect, 9'800ms), SAME(logging_in, waits, 9'800ms),
    SAME(logging_in, unanswered, 9'800ms), SAME(logging_in, unanswered_long, 9'800ms),
    SAME(logging_in, wanted, 9'800ms), SAME(logging_in, unwanted, 9'800ms),
    SAME(logging_in, way_back, 9'800ms), SAME(logging_in, peer_lost, 9'800ms),
    {Name::logging_in, Ev::deadline, Name::logging_in, Due::give_up, 0ms},

    // Logged in 5 s ago: the next ping 15 s after the login.
    SAME(connected, tried, 10s), SAME(connected, tcp_up, 10s), SAME(connected, logged_in, 10s),
    SAME(connected, failed, 10s), SAME(connected, heard, 10s), SAME(connected, pinged, 10s),
    // The link ended: a try in half a second.
    {Name::connected, Ev::ended, Name::waiting, Due::nothing, 500ms},
    // Dropped by the client; the try follows its end.
    SAME(connected, reconnect, 10s),
    // Something waits or is unanswered on the link: it is asked at once.
    {Name::connected, Ev::waits, Name::asking, Due::ping, 0ms},
    {Name::connected, Ev::unanswered, Name::asking, Due::ping, 0ms},
    // The login answered in the later half of the wait: the wait is the peer's.
    SAME(connected, unanswered_long, 10s),
    // A friend waits within the burst since the login: pinged every second.
    {Name::connected, Ev::wanted, Name::asking, Due::ping, 0ms},
    SAME(connected, unwanted, 10s), SAME(connected, way_back, 10s), SAME(connected, peer_lost, 10s),
    {Name::connected, Ev::deadline, Name::connected, Due::ping, 0ms},

    // Asked half a second ago, unanswered: the next ping a second after it.
    SAME(asking, tried, 500ms), SAME(asking, tcp_up, 500ms), SAME(asking, logged_in, 500ms),
    SAME(asking, failed, 500ms),
    // Any frame answers: back to the keep-alive's pace, counted from the last ping.
    {Name::asking, Ev::heard, Name::connected, Due::nothing, 14'500ms},
    SAME(asking, pinged, 500ms),
    {Name::asking, Ev::ended, Name::waiting, Due::nothing, 500ms},
    SAME(asking, reconnect, 500ms),
    // A question under way goes on until it is answered.
    SAME(asking, waits, 500ms), SAME(asking, unanswered, 500ms), SAME(asking, unanswered_long, 500ms),
    SAME(asking, wanted, 500ms), SAME(asking, unwanted, 500ms), SAME(asking, way_back, 500ms),
    SAME(asking, peer_lost, 500ms),
    {Name::asking, Ev::deadline, Name::asking, Due::ping, 0ms},
};
#undef SAME

std::string name_of(Name n) {
  switch (n) {
    case Name::waiting: return "waiting";
    case Name::hurried: return "hurried";
    case Name::trying: return "trying";
    case Name::logging_in: return "logging_in";
    case Name::connected: return "connected";
    case Name::asking: return "asking";
    case Name::count_: break;
  }
  return "?";
}

std::string due_of(Due d) {
  switch (d) {
    case Due::nothing: return "nothing";
    case Due::try_now: return "try_now";
    case Due::give_up: return "give_up";
    case Due::ping: return "ping";
    case Due::replace: return "replace";
  }
  return "?";
}

TEST(RelaySchedule, EachStateIsReachedAsItsSetupSays) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(Name::count_); ++i) {
    const auto state = static_cast<Name>(i);
    auto s = into(state);
    EXPECT_EQ(name_of(s.schedule.name(s.now)), name_of(state));
  }
}

// Every state has a row for every event, and every event of the schedule's is among the rows'.
TEST(RelaySchedule, TheTableCoversEveryStateAndEvent) {
  std::set<std::pair<Name, Ev>> seen;
  for (const auto& r : kRows) EXPECT_TRUE(seen.insert({r.state, r.event}).second) << "a second row for "
                                                                                  << name_of(r.state) << " by "
                                                                                  << label(r.event);
  for (std::size_t n = 0; n < static_cast<std::size_t>(Name::count_); ++n) {
    for (std::size_t e = 0; e < static_cast<std::size_t>(Ev::count_); ++e) {
      EXPECT_TRUE(seen.count({static_cast<Name>(n), static_cast<Ev>(e)}))
          << "no row for " << name_of(static_cast<Name>(n)) << " by " << label(static_cast<Ev>(e));
    }
  }
  std::set<std::size_t> alternatives;
  for (std::size_t e = 0; e < static_cast<std::size_t>(Ev::count_); ++e) {
    if (auto ev = event(static_cast<Ev>(e), kStart)) alternatives.insert(ev->index());
  }
  EXPECT_EQ(alternatives.size(), std::variant_size_v<ScheduleEvent>) << "an event of the schedule's has no rows";
}

TEST(RelaySchedule, StateByEvent) {
  for (const auto& r : kRows) {
    SCOPED_TRACE(name_of(r.state) + " by " + label(r.event));
    auto s = into(r.state);
    auto now = s.now;
    if (auto e = event(r.event, now)) s.schedule.on(*e, now);
    else now = s.schedule.next_deadline(now);
    EXPECT_EQ(name_of(s.schedule.name(now)), name_of(r.then));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(s.schedule.next_deadline(now) - now).count(),
              r.deadline.count());
    EXPECT_EQ(due_of(s.schedule.due(now, kNever)), due_of(r.due));
  }
}

// Three pings a second apart left unanswered, and the link's round trip (its SYN's answer, 0.1 s
// here; 3 s for a far relay), replace the link, and the try follows at once.
TEST(RelaySchedule, ThreeUnansweredPingsReplaceTheLink) {
  for (auto round_trip : {100ms, 3000ms}) {
    SCOPED_TRACE(round_trip.count());
    relay::Setup s;
    feed(s, sev::Tried{}, 100s);
    feed(s, sev::TcpUp{}, 100s + round_trip);
    const auto login = at(100'200ms) + 3 * round_trip;
    s.schedule.on(sev::LoggedIn{}, login);
    const auto first = login + 5s;
    s.schedule.on(sign::Unanswered{login - 1s}, first);
    std::vector<Due> dues;
    auto now = first;
    for (;;) {
      dues.push_back(s.schedule.due(now, kNever));
      if (dues.back() != Due::ping) break;
      s.schedule.on(sev::Pinged{}, now);
      now = s.schedule.next_deadline(now);
    }
    const auto pings = round_trip < 1s ? 4u : 6u;
    EXPECT_EQ(dues.size(), pings + 1);
    EXPECT_EQ(dues.back(), Due::replace);
    EXPECT_EQ(now, first + 3s + round_trip) << "3 s and a round trip after the first ping";
    s.schedule.on(sev::Ended{}, now);
    EXPECT_EQ(s.schedule.due(now, kNever), Due::try_now);
  }
}

// The SYNs the kernel sends in a try given `given`: one at its start, one a second after.
int syns_in(Clock::duration given) { return static_cast<int>((given - 1ns) / 1s) + 1; }

// The longest wait between two tries: past a silence's first minute, a seventh of a minute (and
// the tenth of a second spared for the kernel's SYNs), so that a long try's minute holds six
// more: 60.1 s / 7, rounded up.
constexpr auto kLongestGap = 8586ms;

// The most SYNs of `syns` in any minute from `from` on that ends by `until`.
long most_in_a_minute(const std::vector<Clock::time_point>& syns, Clock::time_point from,
                      Clock::time_point until = Clock::time_point::max()) {
  long most = 0;
  for (const auto start : syns) {
    if (start < from || start > until - 1min) continue;
    most = std::max<long>(most, std::count_if(syns.begin(), syns.end(),
                                              [&](auto at) { return at >= start && at < start + 1min; }));
  }
  return most;
}

// An outage: within the burst since the relay was last heard, a try every second; past it, one
// every backoff_max (drawn from [6, 8] s), however long something waits; a sign of a way back
// starts another burst. The tries of a run left unanswered wait one SYN more each, up to four,
// then one SYN but every 16th. No minute past the first holds more than 10 SYNs: there the tries
// come a seventh of a minute apart.
TEST(RelaySchedule, TriesComeInABurstThenEvenly) {
  for (double spread : {0.0, 1.0}) {
    SCOPED_TRACE(spread);
    RelaySchedule s(timers(), kStart, [spread] { return spread; });
    s.on(sign::Wanted{true}, kStart);
    struct Try {
      Clock::time_point at;
      int syns;
    };
    std::vector<Try> tries;
    auto now = kStart;
    auto failed = kStart;
    while (now < kStart + 10min) {
      ASSERT_EQ(s.due(now, kNever), Due::try_now);
      s.on(sev::Tried{}, now);
      failed = s.next_deadline(now);
      const auto n = tries.size() + 1;
      const int syns = n <= 4 ? static_cast<int>(n) : n % 16 == 0 ? 4 : 1;
      ASSERT_EQ(failed - now, syns * 1s - 100ms) << n;
      tries.push_back({now, syns_in(failed - now)});
      ASSERT_EQ(s.due(failed, kNever), Due::give_up);
      s.on(sev::Failed{}, failed);
      now = s.next_deadline(failed);
    }
    std::size_t in_burst = 0;
    for (std::size_t i = 1; i < tries.size(); ++i) {
      const auto gap = tries[i].at - tries[i - 1].at;
      if (tries[i].at <= kStart + 30s) {
        ++in_burst;
        EXPECT_LE(gap, std::max<Clock::duration>(1s, tries[i - 1].syns * 1s - 100ms));
      } else if (tries[i].at > kStart + 60s) {
        EXPECT_GE(gap, 6s);
        EXPECT_LE(gap, kLongestGap) << i;
      }
    }
    EXPECT_GE(in_burst, 15u);
    std::vector<Clock::time_point> syns;
    for (const auto& t : tries) {
      for (int k = 0; k < t.syns; ++k) syns.push_back(t.at + k * 1s);
    }
    EXPECT_LE(most_in_a_minute(syns, kStart + 1min), 10);
    EXPECT_GE(s.next_deadline(failed) - failed, 5s);
    s.on(sign::WayBack{}, failed);
    EXPECT_LE(s.next_deadline(failed) - failed, 1s);
  }
}

// What comes before a run of tries, and what comes at one of them.
using Before = std::function<void(RelaySchedule&)>;
enum class At { nothing, refused, way_back, reconnect };

// The time each of `count` tries is given, all unanswered but for what `at` says of try `at_try`
// (counted from 1), after `before` brought the schedule where it is.
std::vector<std::chrono::milliseconds> tries_given(const Before& before, int count, int at_try = 0,
                                                   At at = At::nothing) {
  RelaySchedule s(timers(), kStart, [] { return 1.0; });
  before(s);
  auto now = s.next_deadline(kStart + 10s);
  std::vector<std::chrono::milliseconds> given;
  for (int i = 1; i <= count; ++i) {
    now = std::max(now, s.next_deadline(now));
    EXPECT_EQ(s.due(now, kNever), Due::try_now) << i;
    s.on(sev::Tried{}, now);
    given.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(s.next_deadline(now) - now));
    if (i == at_try && at == At::refused) {
      s.on(sev::Failed{}, now);
      continue;
    }
    if (i == at_try && at == At::way_back) s.on(sign::WayBack{}, now);
    if (i == at_try && at == At::reconnect) s.on(sev::Reconnect{}, now);
    now = s.next_deadline(now);
    EXPECT_EQ(s.due(now, kNever), Due::give_up) << i;
    s.on(sev::Failed{}, now);
  }
  return given;
}

// The link of a relay whose SYN was answered `after` its try began ends.
Before reached_once(std::chrono::milliseconds after) {
  return [after](RelaySchedule& s) {
    s.on(sev::Tried{}, kStart);
    s.on(sev::TcpUp{}, kStart + after);
    s.on(sev::LoggedIn{}, kStart + after);
    s.on(sev::Ended{}, kStart + 10s);
  };
}

std::vector<std::chrono::milliseconds> ms(std::initializer_list<int> v) {
  std::vector<std::chrono::milliseconds> out;
  for (int x : v) out.emplace_back(x);
  return out;
}

// However the relay was reached before (or never), the tries of a run left unanswered grow by a
// SYN each to four; an answer (a refusal), a way back or a reconnect starts the run again (the
// try under way then counting as its first).
TEST(RelaySchedule, TheTryGrowsWithTheTriesLeftUnanswered) {
  struct Case {
    const char* name;
    Before before;
    int at_try;
    At at;
    std::vector<std::chrono::milliseconds> given;
  };
  const auto ladder = ms({900, 1900, 2900, 3900, 900, 900, 900, 900});
  const Case cases[] = {
      {"never reached", [](RelaySchedule&) {}, 0, At::nothing, ladder},
      {"answered soon once, then slow", reached_once(20ms), 0, At::nothing, ladder},
      {"answered late once", reached_once(600ms), 0, At::nothing, ladder},
      {"refused at the third", [](RelaySchedule&) {}, 3, At::refused, ms({900, 1900, 2900, 900, 1900, 2900, 3900, 900})},
      {"a way back at the fifth", [](RelaySchedule&) {}, 5, At::way_back, ms({900, 1900, 2900, 3900, 900, 1900, 2900, 3900})},
      {"a reconnect at the second", [](RelaySchedule&) {}, 2, At::reconnect, ms({900, 1900, 1900, 2900, 3900, 900, 900, 900})},
  };
  for (const auto& c : cases) EXPECT_EQ(tries_given(c.before, 8, c.at_try, c.at), c.given) << c.name;
  // Past the first four, every 16th of the run is the longest again.
  const auto long_run = tries_given(reached_once(20ms), 48);
  for (std::size_t i = 4; i < long_run.size(); ++i) {
    EXPECT_EQ(long_run[i], (i + 1) % 16 == 0 ? 3900ms : 900ms) << "try " << i + 1;
  }
}

// A link that goes silent after its login, pinged until it is replaced.
void linked_till_replaced(RelaySchedule& s) {
  s.on(sev::Tried{}, kStart);
  s.on(sev::TcpUp{}, kStart + 20ms);
  s.on(sev::LoggedIn{}, kStart + 20ms);
  for (auto now = kStart + 20ms;; now = s.next_deadline(now)) {
    const auto due = s.due(now, kNever);
    if (due == Due::ping) s.on(sev::Pinged{}, now);
    if (due == Due::replace) {
      s.on(sev::Ended{}, now);
      return;
    }
  }
}

// A silence after what came before: the tries refused at first (the relay answering, so no
// silence yet), the try at which a way back comes, if any, and the longest backoff.
struct Silence {
  const char* name;
  Before before;
  int refused = 0;
  int way_back_at = 0;
  std::chrono::milliseconds backoff_max = 8s;
  std::chrono::milliseconds silent_from = 10s;  // after the start
};
struct Tried {
  std::vector<Clock::time_point> tries, syns;
  std::vector<int> given;  // each try's SYNs
  Clock::time_point silent_from, roused;
};
Tried tried_through(const Silence& c, RelaySchedule::Draw draw) {
  auto t = timers();
  t.backoff_max = c.backoff_max;
  RelaySchedule s(t, kStart, std::move(draw));
  c.before(s);
  Tried r;
  auto now = kStart + 10s;
  r.silent_from = kStart + c.silent_from;
  for (int i = 1; i <= 200; ++i) {
    now = std::max(now, s.next_deadline(now));
    EXPECT_EQ(s.due(now, kNever), Due::try_now) << i;
    s.on(sev::Tried{}, now);
    r.tries.push_back(now);
    if (i <= c.refused) {
      r.syns.push_back(now);
      now += 50ms;
      s.on(sev::Failed{}, now);
      r.silent_from = now;
      continue;
    }
    if (i == c.way_back_at) {
      s.on(sign::WayBack{}, now);
      r.roused = now;
    }
    const auto given_up = s.next_deadline(now);
    for (auto syn = now; syn < given_up; syn += 1s) r.syns.push_back(syn);
    r.given.push_back(syns_in(given_up - now));
    EXPECT_EQ(s.due(given_up, kNever), Due::give_up) << i;
    s.on(sev::Failed{}, given_up);
    now = given_up;
  }
  return r;
}

// However a silence begins, no wait between two tries grows while a minute empties for the SYNs
// of a longer try: not after the first four tries of a run (their ten SYNs fall in the silence's
// first minute, which no bound holds), not before or after a long try, not where the run starts
// late (its tries then send fewer). Every minute past the silence's first (or a way back's)
// still holds at most ten.
TEST(RelaySchedule, NoWaitGrowsToKeepTheMinute) {
  const Silence cases[] = {
      {"never reached", [](RelaySchedule&) {}},
      {"the link ended", reached_once(20ms)},
      {"the link ended, a friend waits",
       [](RelaySchedule& s) {
         reached_once(20ms)(s);
         s.on(sign::Wanted{true}, kStart + 10s);
       }},
      {"refused 20 times, then silent", [](RelaySchedule&) {}, 20},
      {"a way back at the 30th try", [](RelaySchedule&) {}, 0, 30},
      // The first tries come late in the silence: a run grows as far as the minute has room.
      {"the link found dead", linked_till_replaced, 0, 0, 8s, 20ms},
      // Backoffs too short for the bound: the minute itself holds the tries back.
      {"a backoff of 0.5 s", [](RelaySchedule&) {}, 0, 0, 500ms},
  };
  for (const auto& c : cases) {
    for (const char* draw : {"shortest", "longest", "random"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + draw);
      auto rng = std::make_shared<std::mt19937>(90);
      const RelaySchedule::Draw at = [draw, rng] {
        if (draw[0] == 's') return 0.0;
        if (draw[0] == 'l') return 1.0;
        return std::uniform_real_distribution<double>(0, 1)(*rng);
      };
      const auto r = tried_through(c, at);
      Clock::duration longest{};
      for (std::size_t i = 1; i < r.tries.size(); ++i) longest = std::max(longest, r.tries[i] - r.tries[i - 1]);
      EXPECT_LE(longest, kLongestGap);
      if (c.way_back_at == 0) {
        EXPECT_LE(most_in_a_minute(r.syns, r.silent_from + 1min), 10);
      } else {
        EXPECT_LE(most_in_a_minute(r.syns, r.silent_from + 1min, r.roused), 10);
        EXPECT_LE(most_in_a_minute(r.syns, r.roused + 1min), 10);
        // Its first minute is a silence's: the run grows from its first try as at the start.
        const std::vector<int> run(r.given.begin() + c.way_back_at - 1, r.given.begin() + c.way_back_at + 4);
        EXPECT_EQ(run, (std::vector<int>{1, 2, 3, 4, 1}));
      }
      const auto minutes = std::chrono::duration<double>(r.tries.back() - r.silent_from).count() / 60;
      std::printf("%s, %s waits: longest wait %.2f s, %.2f tries a minute\n", c.name, draw,
                  std::chrono::duration<double>(longest).count(), static_cast<double>(r.tries.size()) / minutes);
    }
  }
}

// A relay `round_trip` away (its SYN answered then, when the try waits that long): which try of
// a run reaches it, and when, after a quick connect whose link ended; nothing waits, or a friend.
struct Reached {
  int tries;
  std::chrono::milliseconds after;
};
Reached reach(std::chrono::milliseconds round_trip, bool wanted) {
  RelaySchedule s(timers(), kStart, [] { return 1.0; });
  reached_once(20ms)(s);
  const auto ended = kStart + 10s;
  if (wanted) s.on(sign::Wanted{true}, ended);
  auto now = ended;
  for (int i = 1; i <= 100; ++i) {
    now = std::max(now, s.next_deadline(now));
    s.on(sev::Tried{}, now);
    if (s.next_deadline(now) - now > round_trip) {
      s.on(sev::TcpUp{}, now + round_trip);
      EXPECT_EQ(s.next_deadline(now + round_trip) - now, 10s + 3 * round_trip) << "the login's time";
      return {i, std::chrono::duration_cast<std::chrono::milliseconds>(now + round_trip - ended)};
    }
    now = s.next_deadline(now);
    s.due(now, kNever);
    s.on(sev::Failed{}, now);
  }
  return {0, {}};
}

TEST(RelaySchedule, AFarRelayIsReachedAfterAQuickConnect) {
  struct Case {
    std::chrono::milliseconds round_trip;
    int tries;  // the try that reaches it
  };
  const Case cases[] = {{20ms, 1}, {1000ms, 2}, {1700ms, 2}, {2000ms, 3}, {3000ms, 4}, {3500ms, 4}, {3800ms, 4}};
  for (const auto& c : cases) {
    for (bool wanted : {false, true}) {
      const auto r = reach(c.round_trip, wanted);
      EXPECT_EQ(r.tries, c.tries) << c.round_trip.count() << " ms, " << (wanted ? "wanted" : "nothing waits");
      std::printf("a relay %lld ms away, %s: reached by try %d, %lld ms after the link ended\n",
                  static_cast<long long>(c.round_trip.count()), wanted ? "a friend waits" : "nothing waits", r.tries,
                  static_cast<long long>(r.after.count()));
    }
  }
  // Past the longest try, never: a relay 4 s away is refused.
  EXPECT_EQ(reach(4000ms, true).tries, 0);
}

}  // namespace
}  // namespace talvex::relay
