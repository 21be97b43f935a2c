// The path state as a table: each state, each event, the state it leads to and the next deadline
// it gives. A dialled connection on a direct path with the relay in view, unless the row says
// otherwise; the state is made at t0 and the event comes 100 ms later.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "path_state.hpp"

namespace talvex::p2p::detail {
namespace {

using Name = PathState::Name;
constexpr std::uint64_t kMillis = 1'000'000;
constexpr std::uint64_t t0 = 100'000 * kMillis;
constexpr std::uint64_t kNone = UINT64_MAX;

PathFacts facts_at(std::uint64_t now) {
  PathFacts f;
  f.now = now;
  f.open = true;
  f.other_known = true;
  f.last_tx = t0;
  f.dead_after = 600 * kMillis;
  return f;
}

struct Made {
  PathState s;
  PathFacts f;
};

// Which connection the row is about.
enum class Side {
  Dialled,           // on a direct path, the relay in view
  AcceptingKnocks,   // on the relay, the peer's direct routes known
  AcceptingOnRelay,  // on the relay, no direct route of the peer's known
  AcceptingInUse,    // the same, a chat in use on it
  DialledOnRelay,    // on the relay, the peer's direct routes known
  ToldIdle,          // dialled, its caller telling which messages are the chat's, none of late
  ToldInUse,         // the same, a message a moment ago
};

const char* name_of(Side s) {
  switch (s) {
    case Side::Dialled: return "";
    case Side::AcceptingKnocks: return "AcceptingKnocks";
    case Side::AcceptingOnRelay: return "AcceptingOnRelay";
    case Side::AcceptingInUse: return "AcceptingInUse";
    case Side::DialledOnRelay: return "DialledOnRelay";
    case Side::ToldIdle: return "ToldIdle";
    case Side::ToldInUse: return "ToldInUse";
  }
  return "?";
}

// Each state as the connection reaches it.
Made make(Name n, Side side) {
  Made m{PathState{}, facts_at(t0)};
  if (side == Side::ToldIdle || side == Side::ToldInUse) {
    m.f.use_told = true;
    m.f.in_use = side == Side::ToldInUse;
  } else if (side != Side::Dialled) {
    m.f.server = side != Side::DialledOnRelay;
    m.f.on_relay = true;
    m.f.knocks = side == Side::AcceptingKnocks;
    m.f.in_use = side == Side::AcceptingInUse;
  }
  m.s.opened(t0);
  switch (n) {
    case Name::Healthy:
      break;
    case Name::Quiet:
      m.s.peer_sent_data(t0);
      break;
    case Name::Unanswered:
      m.s.data(t0, true, false);
      m.f.in_flight = 1200;
      m.f.pto_count = 1;
      break;
    case Name::Dead:
      m.s.data(t0, true, false);
      m.f.in_flight = 1200;
      m.f.pto_count = 1;
      m.s.path_dead();
      break;
    case Name::Checking:
      m.s.check_started(m.f);
      break;
  }
  m.s.next_deadline(m.f);  // the connection arms its timer
  EXPECT_EQ(m.s.name(m.f), n);
  return m;
}

enum class Event {
  Heard,
  DataAcked,
  Pto,
  NudgeHeard,
  RelayDown,
  RelayUp,
  AddressChanged,
  SendWhileIdle,
  LinkEnded,        // the relay client's link under the path ended
  HeardOtherRelay,  // a packet of the peer's through another relay
};

const char* name_of(Event e) {
  switch (e) {
    case Event::Heard: return "PacketHeard";
    case Event::DataAcked: return "DataAcknowledged";
    case Event::Pto: return "Pto";
    case Event::NudgeHeard: return "NudgeHeard";
    case Event::RelayDown: return "RelayDown";
    case Event::RelayUp: return "RelayUp";
    case Event::AddressChanged: return "AddressChanged";
    case Event::SendWhileIdle: return "SendWhileIdle";
    case Event::LinkEnded: return "LinkEnded";
    case Event::HeardOtherRelay: return "HeardOtherRelay";
  }
  return "?";
}

const char* name_of(Name n) {
  switch (n) {
    case Name::Healthy: return "Healthy";
    case Name::Quiet: return "Quiet";
    case Name::Unanswered: return "Unanswered";
    case Name::Dead: return "Dead";
    case Name::Checking: return "Checking";
  }
  return "?";
}

// What the connection does with each event, in the state's terms.
void apply(Event e, PathState& s, PathFacts& f) {
  switch (e) {
    case Event::Heard:
      s.heard_on_path(f.now);
      break;
    case Event::DataAcked:
      s.data(f.now, false, true);
      f.in_flight = 0;
      f.pto_count = 0;
      break;
    case Event::Pto:
      f.in_flight = 1200;
      f.pto_count = 1;
      break;
    case Event::NudgeHeard:
      // The peer's packet through the relay while this side runs direct.
      switch (s.heard_elsewhere(f)) {
        case PathState::Elsewhere::Check: s.check_started(f); break;
        case PathState::Elsewhere::PathDead: s.path_dead(); break;
        default: break;
      }
      break;
    case Event::RelayDown:
      // The other path is out of view.
      f.other_known = false;
      break;
    case Event::RelayUp:
      if (s.ask_now(f, true)) s.asked(f.now);
      break;
    case Event::AddressChanged:
      if (s.ask_now(f, false)) s.asked(f.now);
      break;
    case Event::SendWhileIdle:
      s.data(f.now, true, false);
      f.in_flight = 1200;
      f.last_tx = f.now;
      break;
    case Event::LinkEnded:
      s.link_ended(f);
      break;
    case Event::HeardOtherRelay:
      // A dialled side moves there at once (ConnImpl::move_to).
      if (s.heard_elsewhere(f, PathState::From::OtherRelay) == PathState::Elsewhere::MoveThere) s.moved(f.now);
      break;
  }
}

struct Row {
  Name from;
  Event event;
  Name to;
  std::uint64_t deadline;  // from t0; kNone: none
  Side side = Side::Dialled;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << name_of(r.side) << name_of(r.from) << "+" << name_of(r.event);
}

class PathStateTable : public ::testing::TestWithParam<Row> {};

TEST_P(PathStateTable, EachEventInEachStateGivesItsStateAndDeadline) {
  const Row& r = GetParam();
  Made m = make(r.from, r.side);
  m.f.now = t0 + 100 * kMillis;
  apply(r.event, m.s, m.f);
  const std::uint64_t next = m.s.next_deadline(m.f);
  EXPECT_EQ(name_of(m.s.name(m.f)), std::string(name_of(r.to)));
  EXPECT_EQ(next == kNone ? kNone : (next - t0) / kMillis, r.deadline);
}

constexpr std::uint64_t ms(std::uint64_t n) { return n; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PathStateTable,
    ::testing::Values(
        // Healthy: nothing armed. A PTO or a send arms the dead-path time (600 ms after); a nudge
        // while packets are heard starts the check, whose answer is due as long.
        Row{Name::Healthy, Event::Heard, Name::Healthy, kNone},
        Row{Name::Healthy, Event::DataAcked, Name::Healthy, kNone},
        Row{Name::Healthy, Event::Pto, Name::Unanswered, ms(700)},
        Row{Name::Healthy, Event::NudgeHeard, Name::Checking, ms(700)},
        Row{Name::Healthy, Event::RelayDown, Name::Healthy, kNone},
        Row{Name::Healthy, Event::RelayUp, Name::Healthy, kNone},
        Row{Name::Healthy, Event::AddressChanged, Name::Healthy, kNone},
        Row{Name::Healthy, Event::SendWhileIdle, Name::Healthy, ms(700)},
        // Quiet: the question is due 500 ms after the last packet heard.
        Row{Name::Quiet, Event::Heard, Name::Quiet, ms(600)},
        Row{Name::Quiet, Event::DataAcked, Name::Quiet, ms(500)},
        Row{Name::Quiet, Event::Pto, Name::Unanswered, ms(500)},
        Row{Name::Quiet, Event::NudgeHeard, Name::Checking, ms(500)},
        Row{Name::Quiet, Event::RelayDown, Name::Healthy, kNone},
        Row{Name::Quiet, Event::RelayUp, Name::Quiet, ms(500)},
        Row{Name::Quiet, Event::AddressChanged, Name::Quiet, ms(500)},
        Row{Name::Quiet, Event::SendWhileIdle, Name::Quiet, ms(500)},
        // Unanswered: data sent at t0 fails the path at 600 ms whatever is heard; the next question
        // is due 2 s after the last packet sent or question asked.
        Row{Name::Unanswered, Event::Heard, Name::Unanswered, ms(600)},
        Row{Name::Unanswered, Event::DataAcked, Name::Healthy, kNone},
        Row{Name::Unanswered, Event::Pto, Name::Unanswered, ms(600)},
        Row{Name::Unanswered, Event::NudgeHeard, Name::Checking, ms(600)},
        Row{Name::Unanswered, Event::RelayDown, Name::Unanswered, ms(2000)},
        Row{Name::Unanswered, Event::RelayUp, Name::Unanswered, ms(600)},
        Row{Name::Unanswered, Event::AddressChanged, Name::Unanswered, ms(600)},
        Row{Name::Unanswered, Event::SendWhileIdle, Name::Unanswered, ms(600)},
        // Dead: only the question every 2 s; a packet heard brings the path back, a question asked
        // on an event, or a packet sent, moves the next one.
        Row{Name::Dead, Event::Heard, Name::Unanswered, ms(600)},
        Row{Name::Dead, Event::DataAcked, Name::Dead, kNone},
        Row{Name::Dead, Event::Pto, Name::Dead, ms(2000)},
        Row{Name::Dead, Event::NudgeHeard, Name::Dead, ms(2000)},
        Row{Name::Dead, Event::RelayDown, Name::Dead, ms(2000)},
        Row{Name::Dead, Event::RelayUp, Name::Dead, ms(2100)},
        Row{Name::Dead, Event::AddressChanged, Name::Dead, ms(2100)},
        Row{Name::Dead, Event::SendWhileIdle, Name::Dead, ms(2100)},
        // Checking: the check's answer is due 600 ms after it went, whatever comes.
        Row{Name::Checking, Event::Heard, Name::Checking, ms(600)},
        Row{Name::Checking, Event::DataAcked, Name::Checking, ms(600)},
        Row{Name::Checking, Event::Pto, Name::Checking, ms(600)},
        Row{Name::Checking, Event::NudgeHeard, Name::Checking, ms(600)},
        Row{Name::Checking, Event::RelayDown, Name::Checking, ms(600)},
        Row{Name::Checking, Event::RelayUp, Name::Checking, ms(600)},
        Row{Name::Checking, Event::AddressChanged, Name::Checking, ms(600)},
        Row{Name::Checking, Event::SendWhileIdle, Name::Checking, ms(600)},
        // An accepting side on the relay that knows the peer's direct routes watches the relay as
        // it would a direct path (when it fails, it knocks there); one that knows none only asks,
        // and counts what it sent unanswered after the dead-path time (its relay client asks then).
        Row{Name::Healthy, Event::SendWhileIdle, Name::Healthy, ms(700), Side::AcceptingKnocks},
        Row{Name::Healthy, Event::Pto, Name::Unanswered, ms(700), Side::AcceptingKnocks},
        Row{Name::Unanswered, Event::Heard, Name::Unanswered, ms(600), Side::AcceptingKnocks},
        Row{Name::Unanswered, Event::DataAcked, Name::Healthy, kNone, Side::AcceptingKnocks},
        Row{Name::Healthy, Event::SendWhileIdle, Name::Healthy, ms(700), Side::AcceptingOnRelay},
        Row{Name::Healthy, Event::Pto, Name::Unanswered, ms(2000), Side::AcceptingOnRelay},
        Row{Name::Unanswered, Event::Heard, Name::Unanswered, ms(2000), Side::AcceptingOnRelay},
        // In a chat in use on the relay, the accepting side asks as well when the peer goes quiet.
        Row{Name::Quiet, Event::Heard, Name::Quiet, ms(600), Side::AcceptingInUse},
        Row{Name::Quiet, Event::Pto, Name::Unanswered, ms(500), Side::AcceptingInUse},
        // On a direct path a relay link's end says nothing of it.
        Row{Name::Healthy, Event::LinkEnded, Name::Healthy, kNone},
        Row{Name::Unanswered, Event::LinkEnded, Name::Unanswered, ms(600)},
        // A dialled side on the relay: the link's end kills the path at once, whatever its state (a
        // check under way keeps its time); the rounds of checks then look for another way, and
        // only what is unanswered keeps its question. A packet of the peer's through another relay
        // is ignored while this one carries, and moves a dead path there at once.
        Row{Name::Healthy, Event::LinkEnded, Name::Dead, kNone, Side::DialledOnRelay},
        Row{Name::Quiet, Event::LinkEnded, Name::Dead, kNone, Side::DialledOnRelay},
        Row{Name::Unanswered, Event::LinkEnded, Name::Dead, ms(2000), Side::DialledOnRelay},
        Row{Name::Dead, Event::LinkEnded, Name::Dead, ms(2000), Side::DialledOnRelay},
        Row{Name::Checking, Event::LinkEnded, Name::Checking, ms(600), Side::DialledOnRelay},
        Row{Name::Healthy, Event::HeardOtherRelay, Name::Healthy, kNone, Side::DialledOnRelay},
        Row{Name::Quiet, Event::HeardOtherRelay, Name::Quiet, ms(500), Side::DialledOnRelay},
        Row{Name::Unanswered, Event::HeardOtherRelay, Name::Unanswered, ms(600), Side::DialledOnRelay},
        Row{Name::Dead, Event::HeardOtherRelay, Name::Unanswered, ms(700), Side::DialledOnRelay},
        Row{Name::Checking, Event::HeardOtherRelay, Name::Checking, ms(600), Side::DialledOnRelay},
        // An accepting side cannot move; its path dies as well, and it calls through other relays.
        Row{Name::Healthy, Event::LinkEnded, Name::Dead, kNone, Side::AcceptingOnRelay},
        Row{Name::Unanswered, Event::LinkEnded, Name::Dead, ms(2000), Side::AcceptingOnRelay},
        // A caller that tells which messages are the chat's: what went while none was, a keep-alive
        // or its own bookkeeping, asks nothing when unanswered and fails no path; the question
        // once per pause of the peer's stays. What goes with a message a moment ago waits as ever.
        Row{Name::Healthy, Event::Pto, Name::Healthy, kNone, Side::ToldIdle},
        Row{Name::Healthy, Event::SendWhileIdle, Name::Healthy, kNone, Side::ToldIdle},
        Row{Name::Quiet, Event::Pto, Name::Quiet, ms(500), Side::ToldIdle},
        Row{Name::Healthy, Event::Pto, Name::Unanswered, ms(700), Side::ToldInUse},
        Row{Name::Healthy, Event::SendWhileIdle, Name::Healthy, ms(700), Side::ToldInUse}),
    [](const auto& info) {
      return std::string(name_of(info.param.side)) + name_of(info.param.from) + name_of(info.param.event);
    });

// With the caller telling which messages are the chat's, a message written while bookkeeping goes
// unanswered makes all that is outstanding wait, and at once; it keeps waiting after the message
// is no longer recent, until everything is answered; what goes after that is bookkeeping again.
TEST(PathState, AMessageMakesWhatIsOutstandingWaitUntilAllOfItIsAnswered) {
  PathState s;
  PathFacts f = facts_at(t0);
  f.use_told = true;
  s.opened(t0);
  s.data(t0, true, false);  // the bookkeeping: a digest
  f.in_flight = 1200;
  f.pto_count = 1;
  f.now = t0 + 5000 * kMillis;
  EXPECT_EQ(s.name(f), Name::Healthy);
  EXPECT_EQ(s.next_deadline(f), kNone);
  f.in_use = true;  // a message
  EXPECT_EQ(s.name(f), Name::Unanswered);
  EXPECT_TRUE(s.due(f).ask_unanswered);
  EXPECT_TRUE(s.due(f).path_failed);
  f.in_use = false;  // no longer a moment ago
  EXPECT_EQ(s.name(f), Name::Unanswered);
  s.data(f.now, false, true);
  f.in_flight = 0;
  f.pto_count = 0;
  EXPECT_EQ(s.name(f), Name::Healthy);
  f.in_flight = 1200;  // a keep-alive
  f.pto_count = 1;
  EXPECT_EQ(s.name(f), Name::Healthy);
  EXPECT_EQ(s.next_deadline(f), kNone);
}

// A handshake through a relay, its first flight unanswered so far, is left to its own time-out.
TEST(PathState, AHandshakeOnARelayGivesNoDeadline) {
  PathState s;
  PathFacts f = facts_at(t0);
  f.open = false;
  f.on_relay = true;
  f.in_flight = 1200;
  EXPECT_EQ(s.next_deadline(f), kNone);
}

// A check that does not come back leaves the path dead while small packets are still heard, until
// data is acknowledged on it again.
TEST(PathState, AFailedCheckHoldsThePathDeadUntilDataIsAcknowledged) {
  PathState s;
  PathFacts f = facts_at(t0);
  s.opened(t0);
  s.data(t0, true, false);
  f.in_flight = 1200;
  ASSERT_TRUE(s.check_started(f));
  f.now = t0 + 600 * kMillis;
  EXPECT_TRUE(s.due(f).check_failed);
  EXPECT_TRUE(s.path_dead());
  EXPECT_FALSE(s.heard_on_path(f.now));
  EXPECT_EQ(s.name(f), Name::Dead);
  EXPECT_TRUE(s.data(f.now, false, true));
  f.in_flight = 0;
  EXPECT_EQ(s.name(f), Name::Healthy);
}

// An accepting side on a direct path calls through its relay once its data has gone
// unacknowledged for the dead-path time, then after twice as long each call up to 2 s: packets of
// the peer's still heard do not start the backoff again.
TEST(PathState, AnAcceptingSideCallsAgainOnABackoffWhileItsDataGoesUnacknowledged) {
  PathState s;
  PathFacts f = facts_at(t0);
  f.server = true;
  s.opened(t0);
  s.data(t0, true, false);
  f.in_flight = 1200;
  std::vector<std::uint64_t> calls;
  for (int i = 0; i < 5; ++i) {
    f.now = s.next_deadline(f);
    s.heard_on_path(f.now - kMillis);  // small packets still come
    ASSERT_TRUE(s.due(f).path_failed);
    s.nudged(f.now);
    calls.push_back((f.now - t0) / kMillis);
    // The question on its own timer falls due too; it is asked.
    s.asked(f.now);
    f.last_tx = f.now;
  }
  EXPECT_EQ(calls, (std::vector<std::uint64_t>{600, 1800, 3800, 5800, 7800}));
}

// The quiet question waits for the peer's pace: the gaps between its bursts of stream data, an
// eighth more, at least 500 ms and at most 10 s after its last data. Once asked, nothing until the
// peer sends again: an idle chat asks once.
struct PaceRow {
  const char* name;
  std::vector<std::uint64_t> data_at;  // ms after t0; the peer's stream data, each heard
  std::uint64_t asks_at;               // ms after t0
};

void PrintTo(const PaceRow& r, std::ostream* os) { *os << r.name; }

class QuietPace : public ::testing::TestWithParam<PaceRow> {};

TEST_P(QuietPace, TheQuietQuestionWaitsForThePeersPaceAndComesOnce) {
  const auto& r = GetParam();
  PathState s;
  PathFacts f = facts_at(t0);
  f.server = true;
  f.on_relay = true;
  f.in_use = true;
  s.opened(t0);
  for (const auto at : r.data_at) {
    f.now = t0 + at * kMillis;
    s.heard_on_path(f.now);
    s.peer_sent_data(f.now);
  }
  f.now = s.next_deadline(f);
  ASSERT_NE(f.now, kNone);
  EXPECT_EQ((f.now - t0) / kMillis, r.asks_at);
  const auto due = s.due(f);
  EXPECT_TRUE(due.ask_quiet);
  EXPECT_TRUE(due.ask_link);
  EXPECT_EQ(s.next_deadline(f), kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietPace,
    ::testing::Values(PaceRow{"OneMessage", {0}, 500},
                      PaceRow{"TenASecond", {0, 100, 200, 300}, 800},
                      PaceRow{"EveryFiveSeconds", {0, 5000, 10000}, 15625},
                      // A burst of one message's packets is no gap; the next is from its end.
                      PaceRow{"EveryFiveSecondsInBursts", {0, 1, 5000, 5001, 10000, 10002}, 15625},
                      // A chat's opening (a hello, the address record, queued messages) comes in
                      // quick bursts; its first message a second later, then one every 5 s: by the
                      // third, the question waits for the peer's pace, not before it.
                      PaceRow{"AnOpeningThenEveryFiveSeconds", {0, 100, 300, 1300, 6300, 11300}, 16925},
                      PaceRow{"AnOpeningThenOneMessageAfterFiveSeconds", {0, 100, 300, 5300}, 10925},
                      // A longer gap raises the pace at once, a shorter one lowers it by a quarter
                      // of the difference.
                      PaceRow{"SlowerOnce", {0, 2000, 4000, 10000}, 16750},
                      PaceRow{"FasterOnce", {0, 5000, 10000, 11000}, 15500},
                      PaceRow{"BoundedAtTenSeconds", {0, 20000, 40000}, 50000}),
    [](const auto& info) { return std::string(info.param.name); });

// On a direct path the quiet question is a dialled side's, and asks no relay link.
TEST(PathState, ADirectPathsQuietQuestionAsksNoRelayLink) {
  PathState s;
  PathFacts f = facts_at(t0);
  s.opened(t0);
  s.peer_sent_data(t0);
  f.now = s.next_deadline(f);
  EXPECT_EQ(f.now, t0 + 500 * kMillis);
  const auto due = s.due(f);
  EXPECT_TRUE(due.ask_quiet);
  EXPECT_FALSE(due.ask_link);
}

// A question asked a moment ago will do when the peer's packet comes, unless that packet is the
// first since the question and came a loss timer's wait after it: the question went into a link
// that had died (a relay's, replaced since), and is asked again at once.
struct HeardRow {
  const char* name;
  std::int64_t heard_before_ms;  // the peer's last packet before this one, from the question at t0
  std::uint64_t heard_ms;        // this one
  bool asks;
};

void PrintTo(const HeardRow& r, std::ostream* os) { *os << r.name; }

class AskOnHeard : public ::testing::TestWithParam<HeardRow> {};

TEST_P(AskOnHeard, AQuestionTheFirstPacketSinceLeavesUnansweredIsAskedAgain) {
  const auto& r = GetParam();
  Made m = make(Name::Unanswered, Side::DialledOnRelay);
  m.f.pto = 30 * kMillis;
  m.s.asked(t0);
  m.f.now = t0 + r.heard_ms * kMillis;
  const auto heard_before = static_cast<std::uint64_t>(static_cast<std::int64_t>(t0) + r.heard_before_ms * 1'000'000);
  EXPECT_EQ(m.s.ask_now(m.f, false, heard_before), r.asks);
}

INSTANTIATE_TEST_SUITE_P(Cases, AskOnHeard,
                         ::testing::Values(HeardRow{"FirstSinceLongAfter", -10'000, 225, true},
                                           HeardRow{"FirstSinceWithinTheLossTimersWait", -10'000, 20, false},
                                           HeardRow{"HeardSinceTheQuestion", 20, 225, false},
                                           HeardRow{"PastTheGapAnyway", 20, 300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::p2p::detail
