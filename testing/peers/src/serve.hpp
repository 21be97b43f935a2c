#pragma once
// Runs a test service peer: accepts connections on its endpoint and answers every request
// stream (one request frame, one response frame) through a handler.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "peer_start.hpp"
#include "talvex/error.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::testing {

// Request bodies above this are refused without an answer.
inline constexpr std::uint32_t kRequestLimit = 16384;

using RequestHandler =
    std::function<std::vector<std::uint8_t>(const p2p::EndpointId& caller, std::span<const std::uint8_t> body)>;

// Until the endpoint closes. The handler's answer goes back as one frame.
asio::awaitable<void> serve(p2p::Endpoint endpoint, RequestHandler handler);
// The same, writing the handler's bytes as they are: tests script broken frames with it.
asio::awaitable<void> serve_raw(p2p::Endpoint endpoint, RequestHandler handler);

// The options of a directory or registry peer: those of every service peer (peer_start.hpp).
Result<PeerOptions> parse_peer_options(int argc, char** argv);

// Parses the options and serves `handler` as run_service does. Returns the process exit status.
int run_peer(const char* program, int argc, char** argv, std::string alpn, RequestHandler handler);

}  // namespace talvex::testing
