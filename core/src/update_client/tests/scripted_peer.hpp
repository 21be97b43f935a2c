/*
 * Runs the answering side as three layers of detached coroutines: one accepts connections, one per
 * connection accepts streams, and one per stream reads a framed request, then closes, stays silent
 * or writes the scripted bytes. They own the shared State together with the ScriptedPeer, so they
 * can finish after it is destroyed. The mutex guards the script, the close rule and the silent
 * streams, while the counters are atomic and can be read without it.
 */
#pragma once
// An update peer on loopback whose answers a test scripts: for each request stream the script
// gives the raw bytes to write back (a frame, or a broken one), or none to stay silent. A
// request that `set_close_on` picks closes its connection instead, once.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "talvex/codec/frame.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/testing/loopback_endpoint.hpp"
#include "talvex/update/protocol.hpp"

namespace talvex::update_client::test {

using Script = std::function<std::optional<codec::Bytes>(const update::UpdateRequest&)>;

inline codec::Bytes frame(const update::UpdateResponse& response) {
  return codec::encode_frame(update::encode_update_response(response));
}

class ScriptedPeer {
 public:
  ScriptedPeer(asio::any_io_executor executor, Script script)
      : executor_(executor), state_(std::make_shared<State>()) {
    state_->script = std::move(script);
    endpoint_ = talvex::testing::loopback_endpoint(executor, std::string(update::kUpdateAlpn));
    // The loop receives copies of the endpoint and the state pointer, never `this`, so it does not
    // depend on the object's lifetime.
    asio::co_spawn(executor, accept_loop(endpoint_, state_), asio::detached);
  }
  // Drops the parked streams under the lock, then closes the endpoint. A destructor cannot await,
  // so the close is spawned with its own copy of the endpoint and happens only if the executor
  // keeps running.
  ~ScriptedPeer() {
    {
      std::lock_guard lock(state_->mutex);
      state_->silent.clear();
    }
    asio::co_spawn(executor_, [e = endpoint_]() mutable -> asio::awaitable<void> { co_await e.close(); },
                   asio::detached);
  }

  p2p::EndpointId id() const { return endpoint_.id(); }
  asio::ip::udp::endpoint socket() const { return endpoint_.bound_addrs().at(0); }
  int streams() const { return state_->streams.load(); }
  int connections() const { return state_->connections.load(); }
  // Applies to requests that have not yet taken their copy of the script; one already being
  // answered keeps the old.
  void set_script(Script s) {
    std::lock_guard lock(state_->mutex);
    state_->script = std::move(s);
  }
  // The rule is called with the mutex held, so it must not call set_script or set_close_on, which
  // would lock the same mutex again.
  void set_close_on(std::function<bool(const update::UpdateRequest&)> pick) {
    std::lock_guard lock(state_->mutex);
    state_->close_on = std::move(pick);
  }

 private:
  struct State {
    std::mutex mutex;
    Script script;
    std::function<bool(const update::UpdateRequest&)> close_on;
    std::vector<p2p::BiStream> silent;  // streams left unanswered, kept open
    std::atomic<int> streams{0};
    std::atomic<int> connections{0};
  };

  // Everything is taken by value because the coroutine is detached and outlives the loop iteration
  // that started it.
  static asio::awaitable<void> serve_stream(p2p::Connection connection, p2p::BiStream stream,
                                            std::shared_ptr<State> state) {
    std::array<std::uint8_t, codec::kFrameHeaderSize> header{};
    if (!co_await stream.recv.read_exact(header)) co_return;
    std::vector<std::uint8_t> body(codec::frame_length(header), 0);
    if (!co_await stream.recv.read_exact(body)) co_return;
    auto request = update::decode_update_request(body);
    if (!request) co_return;
    // Counted once the request has decoded, so broken requests are left out, while those closed or
    // left silent are included.
    ++state->streams;
    Script script;
    bool close = false;
    {
      std::lock_guard lock(state->mutex);
      // Copied so that it can run after the lock is released; a slow script then does not hold up
      // other streams at the mutex.
      script = state->script;
      if (state->close_on && state->close_on(*request)) {
        close = true;
        // Cleared under the same lock that tested it, so two requests arriving together cannot
        // both be picked.
        state->close_on = nullptr;
      }
    }
    if (close) {
      connection.close(0, "scripted close");
      co_return;
    }
    auto answer = script(*request);
    if (!answer) {
      std::lock_guard lock(state->mutex);
      // Moving the stream into the state keeps it alive after this coroutine ends, so the client
      // is left waiting.
      state->silent.push_back(std::move(stream));
      co_return;
    }
    if (!co_await stream.send.write_all(*answer)) co_return;
    (void)co_await stream.send.finish();
    (void)co_await stream.send.stopped();
  }

  static asio::awaitable<void> serve_connection(p2p::Incoming incoming, std::shared_ptr<State> state) {
    auto connection = co_await incoming.connection();
    if (!connection) co_return;
    ++state->connections;
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      auto stream = co_await connection->accept_bi();
      if (!stream) co_return;
      // Each stream gets its own coroutine, so one that is slow or silent does not stop the next
      // from being accepted.
      asio::co_spawn(executor, serve_stream(*connection, std::move(stream).value(), state), asio::detached);
    }
  }

  static asio::awaitable<void> accept_loop(p2p::Endpoint endpoint, std::shared_ptr<State> state) {
    auto executor = co_await asio::this_coro::executor;
    while (auto incoming = co_await endpoint.accept()) {
      asio::co_spawn(executor, serve_connection(std::move(*incoming), state), asio::detached);
    }
  }

  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
  p2p::Endpoint endpoint_;
};

}  // namespace talvex::update_client::test
