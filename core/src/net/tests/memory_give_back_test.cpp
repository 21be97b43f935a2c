// When the memory freed by ended sessions is given back: once the ends stop for the quiet time,
// and in a storm of them no more than once per the longest wait; nothing is due after, one under
// way holds up no command, and a quit waits neither for one due nor for one under way.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
    const auto before = give_back.asked();
    give_back.give_back_if_due(due - 1ms);
    EXPECT_EQ(give_back.asked(), before) << "early";
    give_back.give_back_if_due(due);
    EXPECT_EQ(give_back.asked(), before + 1);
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

// A give-back that lasts until the test lets it end.
class HeldGiveBack {
 public:
  void run() {
    std::unique_lock lock(mu_);
    started_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  bool wait_started() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return started_; });
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool released_ = false;
};

// A's session with B ends; the give-back that falls due holds on until the test lets it end.
struct GiveBackUnderWay {
  test::Runtime rt;
  p2p::SecretKey ka = test::random_key();
  p2p::SecretKey kb = test::random_key();
  p2p::SecretKey kc = test::random_key();
  std::shared_ptr<HeldGiveBack> held = std::make_shared<HeldGiveBack>();
  std::shared_ptr<MemoryGiveBack> give_back;
  std::unique_ptr<test::Node> a;

  GiveBackUnderWay() {
    auto settings = test::fast_settings();
    settings.give_back = GiveBackTimes{10ms, 1000ms};
    give_back = std::make_shared<MemoryGiveBack>(settings.give_back, [h = held] { h->run(); });
    a = std::make_unique<test::Node>(rt, ka, std::vector{test::public_of(kb), test::public_of(kc)}, settings,
                                     std::nullopt, nullptr, nullptr, std::vector<QueuedChat>{}, give_back);
  }
  ~GiveBackUnderWay() { held->release(); }

  // True once the give-back is under way.
  bool start() {
    {
      test::Node b(rt, kb, {test::public_of(ka)});
      a->send(cmd::SetPeerAddr{b.id(), b.addr()});
      if (!a->events.wait_for(test::hello_from(b.id()))) return false;
    }
    return a->events.wait_for(test::holds<ev::PeerGone>) && held->wait_started();
  }
};

// A command the endpoint task takes while the give-back is under way is done before it ends:
// the friend it names is dialled and greets.
TEST(MemoryGiveBackTest, OneUnderWayHoldsUpNoCommand) {
  GiveBackUnderWay t;
  ASSERT_TRUE(t.start());
  test::Node c(t.rt, t.kc, {test::public_of(t.ka)});
  t.a->send(cmd::SetPeerAddr{c.id(), c.addr()});
  EXPECT_TRUE(t.a->events.wait_for(test::hello_from(c.id())));
  EXPECT_EQ(t.give_back->done(), 0u) << "the command waited for the give-back";
  t.held->release();
  const auto until = Clock::now() + 30s;
  while (t.give_back->done() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(t.give_back->done(), 1u);
}

// The endpoint task ends while the give-back is under way, and it alone still held it.
TEST(MemoryGiveBackTest, AQuitDoesNotWaitForOneUnderWay) {
  GiveBackUnderWay t;
  ASSERT_TRUE(t.start());
  t.give_back.reset();
  t.a->stop();
  EXPECT_TRUE(t.a->wait_stopped());
}

}  // namespace
}  // namespace talvex::net
