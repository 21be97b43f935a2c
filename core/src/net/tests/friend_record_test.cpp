// The friend record as a table: each state, each event, the state it leads to, what is due then
// and the next deadline. Each state is made at t0 through the events that lead to it, with what
// its plan said done as the task does it; the event comes 100 ms later, and what its plan says
// is done too. Every state and every event has its row: a new one fails until it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "friend_record.hpp"

namespace talvex::net {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 100000s;
const Clock::time_point t1 = t0 + 100ms;
const FriendTimers kTimers{1000ms, 60000ms, 5000ms, 60000ms, 900000ms, 2000ms};
const RelayFacts kRelays{"https://home.relay.example"};
constexpr std::int64_t kNone = -1;

EndpointId friend_id() {
  EndpointId id{};
  id[0] = 7;
  return id;
}

SessionRecord session(std::uint64_t number, Clock::time_point opened, bool dialled, bool preferred) {
  SessionRecord s;
  s.number = number;
  s.accepted = true;
  s.opened_at = opened;
  s.dialled = dialled;
  s.preferred = preferred;
  return s;
}

// The friend's record, and what the task does with plans of it. Its dials go out while the home
// relay's client is not connected.
struct Made {
  Friends friends{{friend_id(), FriendRecord{}}};
  std::uint64_t attempts = 0;

  FriendRecord& f() { return friends.at(friend_id()); }
  // True when the controller hears at once that the friend went offline.
  bool on(FriendEvent e, Clock::time_point now) { return apply(f(), std::move(e), now, kTimers); }
  // The plan at `now`, done as the endpoint task does it.
  Plan planned(Clock::time_point now) {
    auto p = plan(friends, kRelays, now);
    for (const auto& d : p.dials) {
      for (bool also : {false, true}) {
        if (also && !d.also) continue;
        auto ticket = std::make_shared<DialTicket>();
        ticket->attempt = ++attempts;
        if (!(d.beside || also) && f().flight) {
          f().flight.reset();
          if (f().dial) f().dial->dialing = false;
        }
        dial_started(f(), now, kTimers);
        f().flight = Flight{ticket, {}, now};
      }
    }
    for (const auto& id : p.gone) friends.at(id).held.reset();
    for (const auto& id : p.asks) asked_again(friends.at(id), now, kTimers);
    for (const auto& id : p.owed) settled(friends.at(id));
    return p;
  }
  std::uint64_t attempt() const { return attempts; }
};

// The events are FriendEvent's alternatives by index, and kDeadline.
constexpr std::size_t kEvents = std::variant_size_v<FriendEvent>;
constexpr std::size_t kDeadline = kEvents;  // time runs on to the next deadline
constexpr std::size_t kStates = static_cast<std::size_t>(FriendState::kCount);

const char* name_of(FriendState s) {
  switch (s) {
    case FriendState::Connected: return "Connected";
    case FriendState::Moved: return "Moved";
    case FriendState::Held: return "Held";
    case FriendState::Dialling: return "Dialling";
    case FriendState::Backoff: return "Backoff";
    case FriendState::Waiting: return "Waiting";
    case FriendState::Lost: return "Lost";
    case FriendState::Absent: return "Absent";
    case FriendState::Declined: return "Declined";
    case FriendState::kCount: break;
  }
  return "?";
}

const char* name_of_event(std::size_t e) {
  constexpr const char* names[] = {"Opened",    "EndedLost",      "DialFailed", "DialNow",
                                   "ChatSent",  "Acked",          "Withdrawn",  "RelayBack",
                                   "OwnAddressLost", "HeardFrom", "Greeted",    "Deadline"};
  static_assert(std::size(names) == kEvents + 1, "a name for each event");
  return e <= kEvents ? names[e] : "?";
}

// Each state as the task reaches it.
Made make(FriendState s) {
  Made m;
  auto connected = [&](bool dialled, bool preferred, Clock::time_point opened) {
    m.on(fev::Opened{session(1, opened, dialled, preferred)}, t0);
  };
  auto dialling = [&] { m.planned(t0); };
  switch (s) {
    case FriendState::Connected:
      connected(true, true, t0 - 10s);
      break;
    case FriendState::Moved:
      connected(false, false, t0 - 10s);
      m.on(fev::OwnAddressLost{}, t0);
      m.on(fev::DialNow{false}, t0);
      break;
    case FriendState::Held:
      // Not the preferred one of two crossed dials, ended a second after it opened.
      connected(true, false, t0 - 1s);
      m.on(fev::Ended{1, false, false, 2000ms, true}, t0);
      break;
    case FriendState::Dialling:
      dialling();
      break;
    case FriendState::Backoff:
      dialling();
      m.on(fev::DialFailed{m.attempt(), false, 1.0}, t0);
      break;
    case FriendState::Waiting:
      dialling();
      m.on(fev::DialFailed{m.attempt(), false, 1.0}, t0);
      m.on(fev::ChatSent{7}, t0);
      break;
    case FriendState::Lost:
      connected(true, true, t0 - 10s);
      m.on(fev::Ended{1, false, false, 2000ms}, t0);
      break;
    case FriendState::Absent:
      dialling();
      m.on(fev::ChatSent{7}, t0);
      m.on(fev::DialFailed{m.attempt(), true, 1.0}, t0);
      break;
    case FriendState::Declined:
      connected(true, true, t0 - 10s);
      m.on(fev::Ended{1, false, true, 2000ms}, t0);
      break;
    case FriendState::kCount:
      break;
  }
  m.planned(t0);
  EXPECT_EQ(name_of(state_of(m.f())), std::string(name_of(s)));
  return m;
}

FriendEvent event(std::size_t e, const Made& m) {
  switch (e) {
    case 0: return fev::Opened{session(2, t1, true, true)};
    case 1: return fev::Ended{1, false, false, 2000ms, true};  // a chat on a relay
    case 2: return fev::DialFailed{m.attempt(), false, 1.0};
    case 3: return fev::DialNow{false};
    case 4: return fev::ChatSent{9};
    case 5: return fev::Acked{7};
    case 6: return fev::Withdrawn{7};
    case 7: return fev::RelayBack{};
    case 8: return fev::OwnAddressLost{};
    case 9: return fev::HeardFrom{};
    case 10: return fev::Greeted{};
  }
  ADD_FAILURE() << "an event without its case: " << e;
  return fev::HeardFrom{};
}

// What is due, in words: "gone" (the controller hears the friend went offline), "dial", "dial
// beside", "ask", "want", "check", "rouse".
std::string due_of(bool gone, const Plan& p) {
  std::string out;
  auto word = [&](const std::string& w) { out += (out.empty() ? "" : " ") + w; };
  if (gone || !p.gone.empty()) word("gone");
  for (const auto& d : p.dials) word(d.beside ? "dial beside" : d.also ? "dial also" : "dial");
  if (!p.asks.empty()) word("ask");
  if (!p.want.empty()) word("want");
  if (!p.check.empty()) word("check");
  if (p.rouse) word("rouse");
  return out;
}

std::int64_t ms_from_t0(Clock::time_point at) {
  if (at == kNever) return kNone;
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - t0).count();
}

struct Row {
  FriendState from;
  std::size_t event;
  FriendState to;
  const char* due;
  std::int64_t deadline;  // ms from t0; kNone: none
};

void PrintTo(const Row& r, std::ostream* os) { *os << name_of(r.from) << "+" << name_of_event(r.event); }

// The event at `at` (none: time runs on to the state's deadline); what the plan said then is done.
struct Outcome {
  FriendState state;
  std::string due;
  std::int64_t deadline;
};
Outcome run(Made m, std::optional<FriendEvent> e, Clock::time_point at) {
  bool gone = false;
  if (e) {
    gone = m.on(std::move(*e), at);
  } else if (const auto due = next_deadline(m.friends); due != kNever) {
    at = std::max(at, due);
  }
  const auto p = m.planned(at);
  return {state_of(m.f()), due_of(gone, p), ms_from_t0(next_deadline(m.friends))};
}
Outcome run(FriendState from, std::size_t e) {
  Made m = make(from);
  std::optional<FriendEvent> happened;
  if (e != kDeadline) happened = event(e, m);
  return run(std::move(m), std::move(happened), t1);
}

using S = FriendState;
enum : std::size_t { Opened, EndedLost, DialFailed, DialNow, ChatSent, Acked, Withdrawn, RelayBack, OwnAddressLost,
                     HeardFrom, Greeted, Deadline };

const Row kRows[] = {
    // Connected: nothing is due; its hello asks ours again a minute later. Lost without a close from
    // a chat on a relay, it waits: its relays are wanted and their links checked, and it is
    // redialled 2 s later.
    Row{S::Connected, Opened, S::Connected, "", kNone},
    Row{S::Connected, EndedLost, S::Lost, "gone want check", 2100},
    Row{S::Connected, DialFailed, S::Connected, "", kNone},
    Row{S::Connected, DialNow, S::Connected, "", kNone},
    Row{S::Connected, ChatSent, S::Connected, "", kNone},
    Row{S::Connected, Acked, S::Connected, "", kNone},
    Row{S::Connected, Withdrawn, S::Connected, "", kNone},
    Row{S::Connected, RelayBack, S::Connected, "", kNone},
    Row{S::Connected, OwnAddressLost, S::Connected, "", kNone},
    Row{S::Connected, HeardFrom, S::Connected, "", kNone},
    Row{S::Connected, Greeted, S::Connected, "", 60100},
    Row{S::Connected, Deadline, S::Connected, "", kNone},
    // Moved: a session of its to an own address that went, and a dial from here under way; a dial
    // that fails goes again on the backoff.
    Row{S::Moved, Opened, S::Connected, "", kNone},
    Row{S::Moved, EndedLost, S::Lost, "gone want check", 2100},
    Row{S::Moved, DialFailed, S::Moved, "", 2100},
    Row{S::Moved, DialNow, S::Moved, "dial", kNone},
    Row{S::Moved, ChatSent, S::Moved, "", kNone},
    Row{S::Moved, Acked, S::Moved, "", kNone},
    Row{S::Moved, Withdrawn, S::Moved, "", kNone},
    Row{S::Moved, RelayBack, S::Moved, "", kNone},
    Row{S::Moved, OwnAddressLost, S::Moved, "", kNone},
    Row{S::Moved, HeardFrom, S::Moved, "", kNone},
    Row{S::Moved, Greeted, S::Moved, "", 60100},
    Row{S::Moved, Deadline, S::Moved, "", kNone},
    // Held: a session on its way in place of the one released: nothing waits on the relays until
    // the race window is over (4 s after t0); then the friend is gone, lost, and dialled.
    Row{S::Held, Opened, S::Connected, "", kNone},
    Row{S::Held, EndedLost, S::Held, "", 4000},
    Row{S::Held, DialFailed, S::Held, "", 4000},
    Row{S::Held, DialNow, S::Held, "dial", 4000},
    Row{S::Held, ChatSent, S::Held, "", 4000},
    Row{S::Held, Acked, S::Held, "", 4000},
    Row{S::Held, Withdrawn, S::Held, "", 4000},
    Row{S::Held, RelayBack, S::Held, "", 4000},
    Row{S::Held, OwnAddressLost, S::Held, "", 4000},
    Row{S::Held, HeardFrom, S::Held, "", 4000},
    Row{S::Held, Greeted, S::Held, "", 4000},
    Row{S::Held, Deadline, S::Lost, "gone dial want check", kNone},
    // Dialling: nothing waits; a chat written now waits, wants the relays and starts a burst (rouse).
    // The home relay back 100 ms after the dial went: its relay try is still to come.
    Row{S::Dialling, Opened, S::Connected, "", kNone},
    Row{S::Dialling, EndedLost, S::Dialling, "", kNone},
    Row{S::Dialling, DialFailed, S::Backoff, "", 2100},
    Row{S::Dialling, DialNow, S::Dialling, "dial", kNone},
    Row{S::Dialling, ChatSent, S::Waiting, "want rouse", kNone},
    Row{S::Dialling, Acked, S::Dialling, "", kNone},
    Row{S::Dialling, Withdrawn, S::Dialling, "", kNone},
    Row{S::Dialling, RelayBack, S::Dialling, "", kNone},
    Row{S::Dialling, OwnAddressLost, S::Dialling, "", kNone},
    Row{S::Dialling, HeardFrom, S::Dialling, "", kNone},
    Row{S::Dialling, Greeted, S::Dialling, "", kNone},
    Row{S::Dialling, Deadline, S::Dialling, "", kNone},
    // Backoff: the next dial 2 s after the failed one, or at once for a newer address or the relay back.
    Row{S::Backoff, Opened, S::Connected, "", kNone},
    Row{S::Backoff, EndedLost, S::Backoff, "", 2000},
    Row{S::Backoff, DialFailed, S::Backoff, "", 2000},
    Row{S::Backoff, DialNow, S::Dialling, "dial", kNone},
    Row{S::Backoff, ChatSent, S::Waiting, "want rouse", 2000},
    Row{S::Backoff, Acked, S::Backoff, "", 2000},
    Row{S::Backoff, Withdrawn, S::Backoff, "", 2000},
    Row{S::Backoff, RelayBack, S::Dialling, "dial", kNone},
    Row{S::Backoff, OwnAddressLost, S::Backoff, "", 2000},
    Row{S::Backoff, HeardFrom, S::Backoff, "", 2000},
    Row{S::Backoff, Greeted, S::Backoff, "", 2000},
    Row{S::Backoff, Deadline, S::Dialling, "dial", kNone},
    // Waiting: its relays wanted until the chat is acknowledged or withdrawn (deleted unsent).
    Row{S::Waiting, Opened, S::Connected, "", kNone},
    Row{S::Waiting, EndedLost, S::Waiting, "want", 2000},
    Row{S::Waiting, DialFailed, S::Waiting, "want", 2000},
    Row{S::Waiting, DialNow, S::Waiting, "dial want", kNone},
    Row{S::Waiting, ChatSent, S::Waiting, "want rouse", 2000},
    Row{S::Waiting, Acked, S::Backoff, "", 2000},
    Row{S::Waiting, Withdrawn, S::Backoff, "", 2000},
    Row{S::Waiting, RelayBack, S::Waiting, "dial want", kNone},
    Row{S::Waiting, OwnAddressLost, S::Waiting, "want", 2000},
    Row{S::Waiting, HeardFrom, S::Waiting, "want", 2000},
    Row{S::Waiting, Greeted, S::Waiting, "want", 2000},
    Row{S::Waiting, Deadline, S::Waiting, "dial want", kNone},
    // Lost: its relays wanted whatever is acknowledged, until it is reached or a relay says it is gone.
    Row{S::Lost, Opened, S::Connected, "", kNone},
    Row{S::Lost, EndedLost, S::Lost, "want", 2000},
    Row{S::Lost, DialFailed, S::Lost, "want", 2000},
    Row{S::Lost, DialNow, S::Lost, "dial want", kNone},
    Row{S::Lost, ChatSent, S::Lost, "want rouse", 2000},
    Row{S::Lost, Acked, S::Lost, "want", 2000},
    Row{S::Lost, Withdrawn, S::Lost, "want", 2000},
    Row{S::Lost, RelayBack, S::Lost, "dial want", kNone},
    Row{S::Lost, OwnAddressLost, S::Lost, "want", 2000},
    Row{S::Lost, HeardFrom, S::Lost, "want", 2000},
    Row{S::Lost, Greeted, S::Lost, "want", 2000},
    Row{S::Lost, Deadline, S::Lost, "dial want", kNone},
    // Absent: a relay said it is not there: dialled on the backoff, but no relay is hurried for it.
    Row{S::Absent, Opened, S::Connected, "", kNone},
    Row{S::Absent, EndedLost, S::Absent, "", 2000},
    Row{S::Absent, DialFailed, S::Absent, "", 2000},
    Row{S::Absent, DialNow, S::Absent, "dial", kNone},
    Row{S::Absent, ChatSent, S::Absent, "", 2000},
    Row{S::Absent, Acked, S::Absent, "", 2000},
    Row{S::Absent, Withdrawn, S::Absent, "", 2000},
    Row{S::Absent, RelayBack, S::Absent, "dial", kNone},
    Row{S::Absent, OwnAddressLost, S::Absent, "", 2000},
    Row{S::Absent, HeardFrom, S::Absent, "", 2000},
    Row{S::Absent, Greeted, S::Absent, "", 2000},
    Row{S::Absent, Deadline, S::Absent, "dial", kNone},
    // Declined: neither dialled nor waited for, until it shows it has us (a message on a session).
    Row{S::Declined, Opened, S::Declined, "", kNone},
    Row{S::Declined, EndedLost, S::Declined, "", kNone},
    Row{S::Declined, DialFailed, S::Declined, "", kNone},
    Row{S::Declined, DialNow, S::Declined, "", kNone},
    Row{S::Declined, ChatSent, S::Declined, "", kNone},
    Row{S::Declined, Acked, S::Declined, "", kNone},
    Row{S::Declined, Withdrawn, S::Declined, "", kNone},
    Row{S::Declined, RelayBack, S::Declined, "", kNone},
    Row{S::Declined, OwnAddressLost, S::Declined, "", kNone},
    Row{S::Declined, HeardFrom, S::Dialling, "dial", kNone},
    Row{S::Declined, Greeted, S::Declined, "", kNone},
    Row{S::Declined, Deadline, S::Declined, "", kNone},
};

TEST(FriendRecordTable, EveryStateHasARowForEveryEvent) {
  static_assert(std::size(kRows) == kStates * (kEvents + 1), "a row for each state and each event");
  for (std::size_t s = 0; s < kStates; ++s) {
    for (std::size_t e = 0; e <= kEvents; ++e) {
      const auto n = std::count_if(std::begin(kRows), std::end(kRows), [&](const Row& r) {
        return static_cast<std::size_t>(r.from) == s && r.event == e;
      });
      EXPECT_EQ(n, 1) << name_of(static_cast<FriendState>(s)) << "+" << name_of_event(e);
    }
  }
  for (std::size_t e = 0; e < kEvents; ++e) EXPECT_EQ(event(e, Made{}).index(), e) << name_of_event(e);
}

class FriendRecordTable : public ::testing::TestWithParam<Row> {};

TEST_P(FriendRecordTable, EachEventInEachStateGivesItsStateWhatIsDueAndTheDeadline) {
  const Row& r = GetParam();
  const auto got = run(r.from, r.event);
  EXPECT_EQ(name_of(got.state), std::string(name_of(r.to)));
  EXPECT_EQ(got.due, r.due);
  EXPECT_EQ(got.deadline, r.deadline);
}

INSTANTIATE_TEST_SUITE_P(Cases, FriendRecordTable, ::testing::ValuesIn(kRows), [](const auto& info) {
  return std::string(name_of(info.param.from)) + name_of_event(info.param.event);
});

// Our hello goes again on a session that brought only hellos, at doubling waits, until the friend
// sends something else.
TEST(FriendRecord, OurHelloGoesAgainUntilTheFriendAnswers) {
  Made m = make(S::Connected);
  m.on(fev::Greeted{}, t0);
  EXPECT_EQ(ms_from_t0(next_deadline(m.friends)), 60000);
  EXPECT_EQ(due_of(false, m.planned(t0 + 60s)), "ask");
  EXPECT_EQ(ms_from_t0(next_deadline(m.friends)), 180000);
  m.on(fev::Greeted{}, t0 + 61s);
  EXPECT_EQ(ms_from_t0(next_deadline(m.friends)), 180000) << "asked already on this session";
  m.on(fev::HeardFrom{}, t0 + 62s);
  EXPECT_EQ(ms_from_t0(next_deadline(m.friends)), kNone);
}

// The events of the table with other values than its own.
struct Variant {
  const char* name;
  FriendState from;
  std::function<FriendEvent(const Made&)> event;
  Clock::time_point at;
  FriendState to;
  const char* due;
  std::int64_t deadline;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class FriendRecordVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(FriendRecordVariants, GiveTheirStateWhatIsDueAndTheDeadline) {
  const Variant& v = GetParam();
  Made m = make(v.from);
  auto e = v.event(m);
  const auto got = run(std::move(m), std::move(e), v.at);
  EXPECT_EQ(name_of(got.state), std::string(name_of(v.to)));
  EXPECT_EQ(got.due, v.due);
  EXPECT_EQ(got.deadline, v.deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FriendRecordVariants,
    ::testing::Values(
        // Closed by a friend that goes offline: gone at once, no hurry, redialled 2 s later.
        Variant{"EndedOffline", S::Connected, [](const Made&) { return fev::Ended{1, true, false, 2000ms}; }, t1,
                S::Backoff, "gone", 2100},
        // Closed declining our request: gone, and neither dialled nor waited for.
        Variant{"EndedDeclining", S::Connected, [](const Made&) { return fev::Ended{1, false, true, 2000ms}; }, t1,
                S::Declined, "gone", kNone},
        // Lost from a chat on a direct path: it waits, but that says nothing of the relays' links.
        Variant{"LostOnADirectPath", S::Connected, [](const Made&) { return fev::Ended{1, false, false, 2000ms}; },
                t1, S::Lost, "gone want", 2100},
        // The session of another number (a released duplicate) ended: nothing.
        Variant{"AnotherSessionEnded", S::Connected, [](const Made&) { return fev::Ended{9, false, false, 2000ms}; },
                t1, S::Connected, "", kNone},
        // The held session's peer went offline: gone at once, and it closed, so nothing waits;
        // redialled once the race window is over.
        Variant{"HeldPeerWentOffline", S::Held, [](const Made&) { return fev::Ended{1, true, false, 2000ms}; }, t1,
                S::Backoff, "gone", 4000},
        // The closer of the session ends after its reader, which took it as lost: it went offline
        // (or declined), so it no longer waits, whichever of the session's tasks ended first.
        Variant{"LostThenClosedOffline", S::Lost, [](const Made&) { return fev::Ended{1, true, false, 2000ms}; }, t1,
                S::Backoff, "", 2000},
        Variant{"LostThenClosedDeclining", S::Lost, [](const Made&) { return fev::Ended{1, false, true, 2000ms}; },
                t1, S::Declined, "", kNone},
        // The closer of an older session says nothing of the last one's loss.
        Variant{"LostThenAnOlderSessionClosed", S::Lost,
                [](const Made&) { return fev::Ended{0, true, false, 2000ms}; }, t1, S::Lost, "want", 2000},
        // A relay said it is not there: it waits no more.
        Variant{"DialFailedAbsent", S::Dialling, [](const Made& m) { return fev::DialFailed{m.attempt(), true, 1.0}; },
                t1, S::Absent, "", 2100},
        // A dial other than the one waited for failed: nothing.
        Variant{"AnotherDialFailed", S::Dialling, [](const Made& m) { return fev::DialFailed{m.attempt() + 1, false, 1.0}; },
                t1, S::Dialling, "", kNone},
        // The failures' backoff spread by a quarter.
        Variant{"DialFailedSpread", S::Dialling, [](const Made& m) { return fev::DialFailed{m.attempt(), false, 1.25}; },
                t1, S::Backoff, "", 2600},
        // A newer address that the dial under way still fits: one goes beside it.
        Variant{"DialNowBeside", S::Dialling, [](const Made&) { return fev::DialNow{true}; }, t1, S::Dialling,
                "dial beside", kNone},
        // The home relay back once the dial's wait for it (2 s) is over: one goes beside it.
        Variant{"RelayBackAfterTheDialsWait", S::Dialling, [](const Made&) { return fev::RelayBack{}; }, t0 + 3s,
                S::Dialling, "dial beside", kNone},
        // A chat withdrawn that it did not wait for: the one it waits for still does.
        Variant{"AnotherChatWithdrawn", S::Waiting, [](const Made&) { return fev::Withdrawn{8}; }, t1, S::Waiting, "want",
                2000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::net
