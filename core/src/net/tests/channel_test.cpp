#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "talvex/net/channel.hpp"

namespace talvex::net {
namespace {

// A channel posts its completions to the task's own io_context, run here by the test's thread:
// poll() runs every one that is ready, so what is not done after it is not coming, however
// slowly the machine runs.

TEST(ChannelTest, DeliversInOrderThenClosesWithLastSender) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  std::vector<int> got;
  bool ended = false;
  asio::co_spawn(io, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    while (auto v = co_await rx.recv()) got.push_back(*v);
    ended = true;
  }, asio::detached);
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  tx.reset();
  io.poll();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(ended) << "one sender is still alive";
  tx2.send(3);
  tx2.reset();
  io.restart();
  io.poll();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ended);
}

TEST(ChannelTest, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
  EXPECT_TRUE(tx.is_closed());
}

TEST(ChannelTest, ManyProducersOnOtherThreads) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  constexpr int kThreads = 8, kEach = 5000;
  long long sum = 0;
  int count = 0;
  asio::co_spawn(io, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    while (auto v = co_await rx.recv()) {
      sum += *v;
      ++count;
    }
  }, asio::detached);
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([tx = tx] {
      for (int i = 1; i <= kEach; ++i) tx.send(i);
    });
  }
  tx.reset();
  std::thread runner1([&] { io.run(); });
  std::thread runner2([&] { io.run(); });
  for (auto& p : producers) p.join();
  runner1.join();
  runner2.join();
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_EQ(sum, static_cast<long long>(kThreads) * kEach * (kEach + 1) / 2);
}

// The waiting task holds a sender of its own queue, so only the runtime's end can free it; a
// sender dropped after the runtime has gone then has nothing to wake.
TEST(ChannelTest, AWaitingReceiverGoesWithTheRuntime) {
  auto [tx, rx] = make_channel<int>();
  std::weak_ptr<int> watched;
  {
    asio::io_context io;
    auto alive = std::make_shared<int>(0);
    watched = alive;
    asio::co_spawn(io, [](Receiver<int> rx, Sender<int> own, std::shared_ptr<int> alive) -> asio::awaitable<void> {
      while (co_await rx.recv()) ++*alive;
      own.reset();
    }(std::move(rx), tx, std::move(alive)), asio::detached);
    io.poll();
    ASSERT_FALSE(watched.expired()) << "the task waits";
  }
  EXPECT_TRUE(watched.expired());
  tx.reset();
}

// A producer at the limit waits until the receiver takes an item (by recv or try_recv) or goes;
// nothing else wakes it, however long it waits.
TEST(ChannelTest, AProducerWaitsForRoomUntilTheReceiverTakesOrGoes) {
  enum class Take { recv, try_recv, receiver_gone };
  for (const Take take : {Take::recv, Take::try_recv, Take::receiver_gone}) {
    SCOPED_TRACE(static_cast<int>(take));
    asio::io_context io;
    auto [tx, rx] = make_channel<int>();
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    bool room = false;
    asio::co_spawn(io, [](Sender<int> tx, bool& room) -> asio::awaitable<void> {
      co_await wait_for_room(tx, 2);
      room = true;
    }(tx, room), asio::detached);
    io.poll();
    ASSERT_FALSE(room) << "two of two are queued";
    std::optional<Receiver<int>> receiver(std::move(rx));
    switch (take) {
      case Take::recv:
        asio::co_spawn(io, [](Receiver<int>& rx) -> asio::awaitable<void> { co_await rx.recv(); }(*receiver),
                       asio::detached);
        break;
      case Take::try_recv:
        ASSERT_EQ(receiver->try_recv().value_or(0), 1);
        break;
      case Take::receiver_gone:
        receiver.reset();
        break;
    }
    io.restart();
    io.poll();
    EXPECT_TRUE(room);
  }
}

// Producers with different limits wake as the queue shrinks below each one's.
TEST(ChannelTest, EachProducerWakesAtItsOwnLimit) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(i));
  std::vector<std::size_t> woken;
  for (const std::size_t limit : {3, 2}) {
    asio::co_spawn(io, [](Sender<int> tx, std::size_t limit, std::vector<std::size_t>& woken) -> asio::awaitable<void> {
      co_await wait_for_room(tx, limit);
      woken.push_back(limit);
    }(tx, limit, woken), asio::detached);
  }
  io.poll();
  EXPECT_TRUE(woken.empty());
  rx.try_recv();
  io.restart();
  io.poll();
  EXPECT_EQ(woken, (std::vector<std::size_t>{3}));
  rx.try_recv();
  io.restart();
  io.poll();
  EXPECT_EQ(woken, (std::vector<std::size_t>{3, 2}));
}

}  // namespace
}  // namespace talvex::net
