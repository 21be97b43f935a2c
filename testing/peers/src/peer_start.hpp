#pragma once
// The start-up shared by the service peer programs (directory, registry, release peer): the
// options they all take, the endpoint they serve on, the ready line that tests and run.sh
// read, and a clean stop on SIGINT or SIGTERM.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "talvex/error.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::testing {

struct PeerOptions {
  std::optional<p2p::SecretKey> key;
  std::string listen = "127.0.0.1:0";
  // The home relay, through which the peer is reachable by its id alone.
  std::optional<std::string> relay;
};

// Takes one of the options every service peer has: "--key HEX", "--key-file PATH" (a file
// holding the 64 hex digits of the secret key), "--listen HOST:PORT" or "--relay URL", with
// its value. False when `arg` is none of them.
Result<bool> take_peer_option(PeerOptions& options, std::string_view arg, const std::string& value);

// "usage" text of those options.
inline constexpr const char* kPeerOptionsUsage = "(--key HEX | --key-file PATH) [--listen HOST:PORT] [--relay URL]";

using ServeEndpoint = std::function<asio::awaitable<void>(p2p::Endpoint)>;

// Binds the endpoint for `alpn` and wipes the key in `options`; with a relay, waits a few
// seconds for it so that the peer is reachable by id once it says so; prints
// "<program> <id hex> listening on <host:port>" and runs `serve` on two threads until SIGINT
// or SIGTERM closes the endpoint. Returns the process exit status.
int run_service(const char* program, PeerOptions& options, std::string alpn, ServeEndpoint serve);

}  // namespace talvex::testing
