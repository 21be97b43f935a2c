/*
 * Binds an endpoint on loopback and serves it with serve_raw, so the script's bytes go out
 * unframed. Each request is recorded with its caller before the script answers. The runtime's
 * threads do this while the test thread reads the records or changes the script, so one mutex
 * guards all three.
 */
#include "scripted_peer.hpp"

#include <asio/detached.hpp>

namespace talvex::testing {

p2p::EndpointOptions loopback_options() {
  p2p::EndpointOptions o;
  o.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  o.transport.handshake_timeout = std::chrono::seconds(2);
  return o;
}

ScriptedPeer::ScriptedPeer(TestRuntime& runtime, std::string alpn, p2p::SecretKey key)
    : runtime_(runtime) {
  auto options = loopback_options();
  options.secret_key = key;
  options.alpns = {std::move(alpn)};
  auto bound = p2p::Endpoint::bind(runtime_.executor(), std::move(options));
  if (!bound) throw std::runtime_error(bound.error().full());
  endpoint_ = std::move(bound).value();
  asio::co_spawn(runtime_.executor(),
                 serve_raw(endpoint_,
                           [this](const p2p::EndpointId& caller, std::span<const std::uint8_t> body) {
                             // Held while the script runs: a script that calls set_script, callers
                             // or requests on this peer would deadlock.
                             std::lock_guard lock(mutex_);
                             callers_.push_back(caller);
                             requests_.emplace_back(body.begin(), body.end());
                             // Without a script the caller gets an empty answer.
                             return script_ ? script_(body) : std::vector<std::uint8_t>{};
                           }),
                 asio::detached);
}

ScriptedPeer::~ScriptedPeer() {
  auto endpoint = endpoint_;
  // Blocks until the close is done, which also ends the accept loop.
  runtime_.run([endpoint]() mutable -> asio::awaitable<void> { co_await endpoint.close(); }());
}

void ScriptedPeer::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

discovery::Reach ScriptedPeer::reach() const {
  discovery::Reach r;
  r.executor = runtime_.executor();
  r.endpoint_options = loopback_options();
  // Callers dial the bound socket directly, with no relay involved.
  r.service_direct_addrs = endpoint_.bound_addrs();
  return r;
}

std::vector<p2p::EndpointId> ScriptedPeer::callers() const {
  std::lock_guard lock(mutex_);
  return callers_;
}

std::vector<std::vector<std::uint8_t>> ScriptedPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace talvex::testing
