#pragma once
// A service peer on loopback whose answers a test scripts byte for byte, and which records
// who asked what.
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "serve.hpp"
#include "talvex/discovery/reach.hpp"
#include "talvex/testing/runtime.hpp"

namespace talvex::testing {

class ScriptedPeer {
 public:
  // The script gets each request body and returns the raw bytes to answer (frame included).
  using Script = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>;

  ScriptedPeer(TestRuntime& runtime, std::string alpn, p2p::SecretKey key);
  ~ScriptedPeer();

  void set_script(Script script);
  p2p::EndpointId id() const { return endpoint_.id(); }
  // Reaches this peer by its socket; temporary endpoints bind on loopback.
  discovery::Reach reach() const;

  std::vector<p2p::EndpointId> callers() const;
  std::vector<std::vector<std::uint8_t>> requests() const;

 private:
  TestRuntime& runtime_;
  p2p::Endpoint endpoint_;
  mutable std::mutex mutex_;
  Script script_;
  std::vector<p2p::EndpointId> callers_;
  std::vector<std::vector<std::uint8_t>> requests_;
};

// Loopback endpoint options with short handshake limits, for clients in tests.
p2p::EndpointOptions loopback_options();

}  // namespace talvex::testing
