#pragma once
// A friend's chat flood over a real session into the real endpoint task, pump and store
// writer: the friend is a raw session that writes frames as fast as QUIC takes them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "events_fixture.hpp"
#include "talvex/app/events/pump.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/net/endpoint_task.hpp"
#include "talvex/net/session.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/storage/endpoint_id.hpp"

namespace talvex::app::testing {

using namespace std::chrono_literals;

// Runs the UI loop until `done` holds or the time is up.
template <class F>
bool run_ui_until(F done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline std::vector<std::uint8_t> frame_of(const net::PeerMessage& m) {
  return codec::encode_frame(net::encode_peer_message(m));
}

// A friend that writes frames on its own session and keeps the acknowledgements, chats and
// delete requests it reads.
class RawFriend {
 public:
  RawFriend(Runtime& runtime, const TestPeer& who) : runtime_(runtime), id_(who.id) {
    p2p::EndpointOptions o;
    std::copy(who.seed.begin(), who.seed.end(), o.secret_key.emplace().begin());
    o.transport = net::transport_settings();
    o.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
    endpoint_ = *p2p::Endpoint::bind(runtime.executor(), std::move(o));
  }
  ~RawFriend() {
    stop_ = true;
    asio::co_spawn(runtime_.executor(), endpoint_.close(), asio::use_future).wait();
  }

  // Connects, says Hello and starts reading.
  void greet(const p2p::EndpointAddr& to) {
    auto connection = asio::co_spawn(runtime_.executor(), endpoint_.connect(to, net::kPeerAlpn), asio::use_future).get();
    ASSERT_TRUE(connection) << connection.error().full();
    connection_ = *connection;
    auto stream = asio::co_spawn(runtime_.executor(), connection_->open_bi(), asio::use_future).get();
    ASSERT_TRUE(stream);
    send_ = std::move(stream->send);
    ASSERT_TRUE(write(frame_of(net::msg::Hello{"raw", "0.1.0", std::nullopt})));
    asio::co_spawn(runtime_.executor(), read_answers(std::move(stream->recv)), asio::detached);
  }
  bool write(const std::vector<std::uint8_t>& bytes) {
    return asio::co_spawn(runtime_.executor(), send_.write_all(bytes), asio::use_future).get().has_value();
  }
  // Chats of `body_bytes` with ids from 1 up, 64 to a write, until stop_flood() or `count` are
  // written; the writes wait whenever the other side stops reading.
  void start_flood(std::size_t body_bytes = 1024, std::uint64_t count = UINT64_MAX) {
    asio::co_spawn(runtime_.executor(), flood(std::string(body_bytes, 'f'), count), asio::detached);
  }
  // Every chat of a flood of `count` written.
  bool flood_written() { return run_ui_until([&] { return flood_done_.load(); }); }
  // Its last write may wait for the other side, which reads only while the UI thread turns.
  bool stop_flood() {
    stop_ = true;
    return run_ui_until([&] { return flood_done_.load(); });
  }
  // Chats in whole writes so far.
  std::uint64_t written() const { return written_; }
  std::set<std::uint64_t> acked() {
    std::lock_guard lock(mutex_);
    return acked_;
  }
  std::vector<std::string> chats() {
    std::lock_guard lock(mutex_);
    return chats_;
  }
  // The message ids it was asked to delete, in the order asked.
  std::vector<std::uint64_t> deletes() {
    std::lock_guard lock(mutex_);
    return deletes_;
  }
  const EndpointId& id() const { return id_; }

 private:
  asio::awaitable<void> flood(std::string body, std::uint64_t count) {
    std::vector<std::uint8_t> chunk;
    while (!stop_ && written_ < count) {
      chunk.clear();
      const std::uint64_t n = std::min<std::uint64_t>(64, count - written_);
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto frame = frame_of(net::msg::Chat{written_ + 1 + i, 1, body, false});
        chunk.insert(chunk.end(), frame.begin(), frame.end());
      }
      if (!co_await send_.write_all(chunk)) break;
      written_ += n;
    }
    flood_done_ = true;
  }
  asio::awaitable<void> read_answers(p2p::RecvStream recv) {
    for (;;) {
      std::array<std::uint8_t, codec::kFrameHeaderSize> header;
      if (!co_await recv.read_exact(header)) break;
      std::vector<std::uint8_t> body(codec::frame_length(header));
      if (!body.empty() && !co_await recv.read_exact(body)) break;
      auto decoded = net::decode_peer_message(body);
      if (!decoded) continue;
      std::lock_guard lock(mutex_);
      if (auto* ack = std::get_if<net::msg::Ack>(&*decoded)) acked_.insert(ack->msg_id);
      if (auto* chat = std::get_if<net::msg::Chat>(&*decoded)) chats_.push_back(chat->body);
      if (auto* asked = std::get_if<net::msg::DeleteMessage>(&*decoded)) deletes_.push_back(asked->msg_id);
    }
  }

  Runtime& runtime_;
  EndpointId id_;
  p2p::Endpoint endpoint_;
  std::optional<p2p::Connection> connection_;
  p2p::SendStream send_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> flood_done_{false};
  std::atomic<std::uint64_t> written_{0};
  std::mutex mutex_;
  std::set<std::uint64_t> acked_;
  std::vector<std::string> chats_;
  std::vector<std::uint64_t> deletes_;
};

// The network of a test, up while this lives: dropping it closes the command queue and waits
// until the endpoint task has closed its endpoint, before the runtime goes under it. What the
// pump posted to the UI loop meanwhile is handled then, not in the next test.
struct NetworkUp {
  NetworkUp(SharedState s, p2p::EndpointAddr a) : shared(std::move(s)), address(std::move(a)) {}
  ~NetworkUp() {
    shared.net_tx->set(std::nullopt);
    EXPECT_TRUE(run_ui_until([&] { return !shared.endpoint_slot->get(); }, 30s));
    QCoreApplication::processEvents();
  }
  NetworkUp(const NetworkUp&) = delete;
  NetworkUp& operator=(const NetworkUp&) = delete;
  SharedState shared;
  p2p::EndpointAddr address;
  // The friends' budgets and shares the sessions read under.
  std::shared_ptr<net::PeerBudgets> budgets;
  // What gives back the memory that ended sessions freed.
  std::shared_ptr<net::MemoryGiveBack> give_back;
};

// A controller whose real endpoint task, pump and store writer take what raw friends send.
class FloodFixture : public ControllerTest {
 protected:
  using ControllerTest::ControllerTest;

  // The endpoint task and the pump, with `friends` as the friends.
  std::unique_ptr<NetworkUp> start_network(Runtime& runtime, const std::vector<TestPeer>& friends,
                                           net::EndpointTaskSettings settings = {}) {
    // Dial addresses stay on loopback: no relay answers here.
    setenv("TALVEX_RELAY", "http://127.0.0.1:9", 0);
    auto [commands_tx, commands_rx] = net::make_channel<net::NetCommand>();
    shared.net_tx->set(commands_tx);
    commands_tx.reset();
    auto [events_tx, events_rx] = net::make_channel<net::NetEvent>();
    auto& updates = ModelUpdates::of(*state, shared);
    net::EndpointTaskInputs inputs;
    for (const auto& f : friends) inputs.friends.push_back(f.id);
    inputs.profile = net::OwnProfile{"me", "0.1.0", std::nullopt};
    inputs.commands = std::move(commands_rx);
    inputs.events = std::move(events_tx);
    inputs.endpoint_slot = shared.endpoint_slot;
    inputs.turn = shared.endpoint_slot->next_turn();
    const std::uint64_t run = inputs.turn.run;
    inputs.identity = net::IdentitySeed(me.seed);
    inputs.store_room = updates.writer()->store_room();
    auto budgets = std::make_shared<net::PeerBudgets>(settings.budget);
    inputs.budgets = budgets;
    inputs.settings = std::move(settings);
    inputs.settings.endpoint.transport = net::transport_settings();
    inputs.settings.endpoint.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
    auto give_back = std::make_shared<net::MemoryGiveBack>(inputs.settings.give_back);
    inputs.give_back = give_back;
    runtime.spawn([](net::EndpointTaskInputs in) -> asio::awaitable<void> { (void)co_await net::run_endpoint(std::move(in)); }(
        std::move(inputs)));
    start_net_event_pump(runtime, std::move(events_rx), run, window, shared, updates.writer());
    auto up = std::make_unique<NetworkUp>(shared, p2p::EndpointAddr{});
    up->budgets = std::move(budgets);
    up->give_back = std::move(give_back);
    EXPECT_TRUE(run_ui_until([&] { return shared.endpoint_slot->get().has_value(); }));
    if (auto endpoint = shared.endpoint_slot->get()) up->address = endpoint->addr();
    return up;
  }

  std::int64_t count(const std::string& sql) {
    return shared.db->with([&](storage::Connection& db) -> std::int64_t {
      auto st = db.prepare(sql);
      if (!st) return -1;
      auto row = st->step();
      return row && *row ? st->column_int(0) : -1;
    });
  }
  // How often each message id of the friend is stored.
  std::map<std::uint64_t, int> stored_ids(const RawFriend& f) {
    std::map<std::uint64_t, int> out;
    shared.db->with([&](storage::Connection& db) {
      auto st = db.prepare("SELECT msg_id FROM messages WHERE " + from(f));
      ASSERT_TRUE(st);
      for (auto row = st->step(); row && *row; row = st->step()) ++out[static_cast<std::uint64_t>(st->column_int(0))];
    });
    return out;
  }
  std::string from(const RawFriend& f) { return "channel_id = '" + storage::endpoint_id_text(f.id()) + "' AND is_self = 0"; }
  // Acknowledged messages of `f` not stored exactly once.
  std::size_t acked_not_stored_once(RawFriend& f) {
    // In this order: an acknowledgement goes out once its message is committed.
    const auto acked = f.acked();
    const auto stored = stored_ids(f);
    std::size_t not_once = 0;
    for (const auto id : acked) {
      auto it = stored.find(id);
      if (it == stored.end() || it->second != 1) ++not_once;
    }
    return not_once;
  }
};

}  // namespace talvex::app::testing
