#pragma once
// Real endpoint tasks on loopback, driven from the test thread.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <sodium.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "talvex/log.hpp"
#include "talvex/net/endpoint_task.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/testing/runtime.hpp"

namespace talvex::net::test {

using namespace std::chrono_literals;

inline p2p::SecretKey random_key() {
  p2p::SecretKey k;
  randombytes_buf(k.data(), k.size());
  return k;
}

inline EndpointId public_of(const p2p::SecretKey& seed) {
  std::array<std::uint8_t, 64> sk;
  EndpointId pk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return pk;
}

// The program's two workers and hint. What is still running at the end (a dial the endpoint's
// close ends, a closing connection) may finish first: stopping the loop under it would strand it.
class Runtime : public talvex::testing::TestRuntime {
 public:
  Runtime() : TestRuntime(2, std::chrono::seconds(3)) {}
};

// Collects what a receiver yields, for waiting on from the test thread.
template <class T>
class Collector {
 public:
  void push(T v) {
    std::lock_guard lock(m_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // Waits until some collected item satisfies pred; returns it.
  std::optional<T> wait_for(const std::function<bool(const T&)>& pred, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_);
    std::optional<T> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& item : items_) {
        if (pred(item)) {
          found = item;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until at least n collected items satisfy pred.
  bool wait_count(const std::function<bool(const T&)>& pred, int n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] {
      int found = 0;
      for (const auto& item : items_) found += pred(item) ? 1 : 0;
      return found >= n;
    });
  }
  std::vector<T> snapshot() {
    std::lock_guard lock(m_);
    return {items_.begin(), items_.end()};
  }
  void mark_done() {
    std::lock_guard lock(m_);
    done_ = true;
    cv_.notify_all();
  }
  bool wait_done(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool done_ = false;
};

template <class T>
bool holds(const NetEvent& e) {
  return std::holds_alternative<T>(e);
}

// A chat from `from` with this id arrived.
inline auto chat_from(const EndpointId& from, std::uint64_t id) {
  return [from, id](const NetEvent& e) {
    auto* in = std::get_if<ev::Incoming>(&e);
    if (!in || in->from != from) return false;
    auto* chat = std::get_if<msg::Chat>(&in->msg);
    return chat && chat->msg_id == id;
  };
}

// A session with `id` said hello.
inline auto hello_from(const EndpointId& id) {
  return [id](const NetEvent& e) {
    auto* h = std::get_if<ev::PeerHello>(&e);
    return h && h->id == id;
  };
}

inline int count_matching(Collector<NetEvent>& c, const std::function<bool(const NetEvent&)>& pred) {
  int n = 0;
  for (const auto& e : c.snapshot()) n += pred(e) ? 1 : 0;
  return n;
}

inline EndpointTaskSettings fast_settings(std::uint16_t port = 0) {
  // Keep dial addresses on loopback: no relay answers here.
  setenv("TALVEX_RELAY", "http://127.0.0.1:9", 0);
  EndpointTaskSettings s;
  s.initial_backoff = 100ms;
  s.max_backoff = 1000ms;
  s.redial_after_end = 200ms;
  s.session_race_window = 300ms;
  s.endpoint.transport = transport_settings();
  s.endpoint.bind_addrs = {{asio::ip::make_address("127.0.0.1"), port}};
  return s;
}

// One device's endpoint task with its command queue and collected events.
class Node {
  struct State {
    Collector<NetEvent> events;
    Collector<bool> task_done;
    std::atomic<bool> held{false};
    std::atomic<bool> answers_hellos{true};
    std::atomic<bool> keeps_messages{false};
    std::atomic<std::size_t> most_waiting{0};
    std::mutex commands_mutex;
    std::optional<NetCommandSender> commands;

    void send(NetCommand c) {
      std::lock_guard lock(commands_mutex);
      if (commands) commands->send(std::move(c));
    }
  };

 public:
  // With a slot shared with other nodes, this node's run takes the next turn in its line.
  Node(Runtime& rt, p2p::SecretKey key, std::vector<EndpointId> friends, std::uint16_t port = 0,
       std::optional<SeederSender> seeder = std::nullopt, std::shared_ptr<EndpointSlot> slot = nullptr)
      : Node(rt, key, std::move(friends), fast_settings(port), std::move(seeder), std::move(slot)) {}
  Node(Runtime& rt, p2p::SecretKey key, std::vector<EndpointId> friends, EndpointTaskSettings settings,
       std::optional<SeederSender> seeder = std::nullopt, std::shared_ptr<EndpointSlot> slot = nullptr,
       std::shared_ptr<StoreRoom> room = nullptr, std::vector<QueuedChat> queued = {},
       std::shared_ptr<MemoryGiveBack> give_back = nullptr)
      : key_(key), id_(public_of(key)), slot_(slot ? slot : std::make_shared<EndpointSlot>()),
        state_(std::make_shared<State>()), events(state_->events) {
    auto [cmd_tx, cmd_rx] = make_channel<NetCommand>();
    auto [ev_tx, ev_rx] = make_channel<NetEvent>();
    state_->commands = cmd_tx;
    EndpointTaskInputs in;
    in.friends = std::move(friends);
    in.queued = std::move(queued);
    in.profile = OwnProfile{"node", "0.2.13", std::nullopt};
    in.commands = std::move(cmd_rx);
    in.events = std::move(ev_tx);
    in.endpoint_slot = slot_;
    if (slot) in.turn = slot->next_turn();
    in.identity = IdentitySeed(key);
    in.seeder = std::move(seeder);
    in.settings = std::move(settings);
    in.store_room = std::move(room);
    in.give_back = std::move(give_back);
    asio::co_spawn(rt.io(), [st = state_, in = std::move(in)]() mutable -> asio::awaitable<void> {
      auto r = co_await run_endpoint(std::move(in));
      st->task_done.push(r.has_value());
      st->task_done.mark_done();
    }, asio::detached);
    asio::co_spawn(rt.io(), [st = state_, rx = std::move(ev_rx)]() mutable -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      while (auto e = co_await rx.recv()) {
        st->most_waiting = std::max(st->most_waiting.load(), rx.queued() + 1);
        while (st->held) {
          timer.expires_after(1ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        // As the controller does, with nothing queued to send again.
        if (const auto* hello = std::get_if<ev::PeerHello>(&*e); hello && st->answers_hellos) {
          st->send(cmd::ResendDone{hello->id, hello->session});
        }
        // Done with it, as the controller is with a message once it has shown it; or kept with
        // its credit, as by a store without room.
        if (auto* in = std::get_if<ev::Incoming>(&*e); in && !st->keeps_messages) in->credit.reset();
        st->events.push(std::move(*e));
      }
      st->events.mark_done();
    }, asio::detached);
  }
  ~Node() {
    stop();
    wait_stopped();
  }

  void send(NetCommand c) { state_->send(std::move(c)); }
  // While held, the events wait in the queue as behind a busy controller.
  void hold_events(bool held) { state_->held = held; }
  // On: the messages collected keep their credits.
  void keep_messages(bool on) { state_->keeps_messages = on; }
  // Off: the test answers each PeerHello itself, as the controller would.
  void answer_hellos(bool on) { state_->answers_hellos = on; }
  // The most events that waited at once in the queue to the controller.
  std::size_t most_waiting() const { return state_->most_waiting; }
  void stop() {
    std::lock_guard lock(state_->commands_mutex);
    state_->commands.reset();
  }
  bool wait_stopped() { return state_->task_done.wait_done() && state_->events.wait_done(); }

  const EndpointId& id() const { return id_; }
  const p2p::SecretKey& key() const { return key_; }
  std::shared_ptr<EndpointSlot> slot() const { return slot_; }

  // The bound loopback address, once EndpointReady has come.
  p2p::EndpointAddr addr() {
    events.wait_for(holds<ev::EndpointReady>);
    auto endpoint = slot_->get();
    p2p::EndpointAddr a;
    a.id = id_;
    if (endpoint) {
      for (auto b : endpoint->bound_addrs()) a.direct_addrs.insert(b);
    }
    return a;
  }

 private:
  p2p::SecretKey key_;
  EndpointId id_;
  std::shared_ptr<EndpointSlot> slot_;
  std::shared_ptr<State> state_;

 public:
  Collector<NetEvent>& events;
};

// Captures the lines the net target logs, or those of the targets named.
class NetLogCapture {
 public:
  explicit NetLogCapture(std::vector<std::string> targets = {"talvex_core::net"})
      : targets_(std::move(targets)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)) {
    for (const auto& t : targets_) log::get(t)->sinks().push_back(sink_);
  }
  ~NetLogCapture() {
    for (const auto& t : targets_) {
      auto& sinks = log::get(t)->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  bool wait_for_line(const std::string& needle, std::chrono::milliseconds timeout = 5s) {
    return wait_for_lines(needle, 1, timeout);
  }
  // Waits until `n` lines hold the needle.
  bool wait_for_lines(const std::string& needle, std::size_t n, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(needle) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Lines seen so far that hold the needle.
  std::size_t count(const std::string& needle) {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
      return line.find(needle) != std::string::npos;
    }));
  }
  std::vector<std::string> lines() { return sink_->last_formatted(); }

 private:
  std::vector<std::string> targets_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace talvex::net::test
