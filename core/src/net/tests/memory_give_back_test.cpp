// When the memory freed by ended sessions is given back: once the ends stop for the quiet time,
// and in a storm of them no more than once per the longest wait; nothing is due after, and a
// quit does not wait for it.
#include <gtest/gtest.h>

#include <vector>

#include "endpoint_fixture.hpp"
#include "talvex/net/memory_give_back.hpp"

namespace talvex::net {
namespace {

using namespace std::chrono_literals;
using Clock = MemoryGiveBack::Clock;

// The times of the give-backs for sessions that end at `ends` (from 0, in order), each done as
// soon as it is due.
std::vector<Clock::duration> give_backs_for(const std::vector<Clock::duration>& ends) {
  MemoryGiveBack give_back(GiveBackTimes{2000ms, 30000ms});
  const auto t0 = Clock::now();
  std::vector<Clock::duration> out;
  std::size_t next = 0;
  while (next < ends.size() || give_back.due() != MemoryGiveBack::kNever) {
    const auto due = give_back.due();
    if (next < ends.size() && t0 + ends[next] < due) {
      give_back.session_ended(t0 + ends[next++]);
      continue;
    }
    const auto before = give_back.done();
    give_back.give_back_if_due(due - 1ms);
    EXPECT_EQ(give_back.done(), before) << "early";
    give_back.give_back_if_due(due);
    EXPECT_EQ(give_back.done(), before + 1);
    out.push_back(due - t0);
  }
  return out;
}

std::vector<Clock::duration> every(Clock::duration step, Clock::duration until) {
  std::vector<Clock::duration> out;
  for (Clock::duration t{}; t < until; t += step) out.push_back(t);
  return out;
}

TEST(MemoryGiveBackTest, OnceTheEndsStopAndInAStormOncePerTheLongestWait) {
  struct Case {
    const char* name;
    std::vector<Clock::duration> ends;
    std::vector<Clock::duration> give_backs;
  };
  const std::vector<Case> cases{
      {"none", {}, {}},
      {"one end", {0ms}, {2000ms}},
      {"ends within the quiet time: one, after the last", {0ms, 1000ms, 1500ms}, {3500ms}},
      {"ends further apart: one after each", {0ms, 5000ms}, {2000ms, 7000ms}},
      {"an end every 10 ms for 65 s", every(10ms, 65000ms), {30000ms, 60000ms, 66990ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(give_backs_for(c.ends), c.give_backs);
  }
}

// A friend's session has ended and the give-back waits an hour: the endpoint task still ends at
// once when the program quits.
TEST(MemoryGiveBackTest, AQuitDoesNotWaitForIt) {
  test::Runtime rt;
  const auto ka = test::random_key();
  const auto kb = test::random_key();
  auto settings = test::fast_settings();
  settings.give_back = GiveBackTimes{3600s, 3600s};
  test::Node a(rt, ka, {test::public_of(kb)}, settings);
  {
    test::Node b(rt, kb, {test::public_of(ka)});
    a.send(cmd::SetPeerAddr{b.id(), b.addr()});
    ASSERT_TRUE(a.events.wait_for(test::hello_from(b.id())));
  }
  ASSERT_TRUE(a.events.wait_for(test::holds<ev::PeerGone>));
  a.stop();
  EXPECT_TRUE(a.wait_stopped());
}

}  // namespace
}  // namespace talvex::net
