/*
 * Turns a peer's options into a running endpoint. The key is decoded, moved into the bind options
 * and wiped from the places it passed through; the endpoint is then bound, and the service and the
 * ready line run as two detached coroutines on one io_context. Two threads run that context until
 * a signal closes the endpoint and stops it. Standard output is kept for the ready line, so errors
 * and logs go to standard error.
 */
#include "peer_start.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "talvex/codec/hex.hpp"
#include "talvex/codec/utf8.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::testing {
namespace {

using namespace std::chrono_literals;

// Shorter than the ten seconds PeerProcess waits by default, so a peer whose relay stays silent
// can still print its ready line in time.
constexpr auto kRelayWait = 5s;

// Surrounding white space is trimmed first, so a key file may end with a newline. The 64 digits
// must decode to exactly 32 bytes.
Result<p2p::SecretKey> key_from_hex(std::string_view text) {
  const auto trimmed = codec::trim_white_space(text);
  auto bytes = codec::hex_decode(trimmed);
  if (!bytes || bytes->size() != 32) return fail("a key is 64 hex digits");
  p2p::SecretKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

Result<asio::ip::udp::endpoint> parse_listen(const std::string& listen) {
  const auto colon = listen.rfind(':');
  std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  const int port = colon == std::string::npos ? 0 : std::atoi(listen.c_str() + colon + 1);
  if (ec || port < 0 || port > 65535) return fail("bad --listen address " + listen);
  return asio::ip::udp::endpoint(address, static_cast<std::uint16_t>(port));
}

// An IPv6 address gets brackets to keep its colons apart from the port's; PeerProcess strips them
// again.
std::string socket_text(const asio::ip::udp::endpoint& socket) {
  std::ostringstream where;
  if (socket.address().is_v6()) {
    where << '[' << socket.address().to_string() << "]:" << socket.port();
  } else {
    where << socket.address().to_string() << ':' << socket.port();
  }
  return where.str();
}

// The ready line, once the home relay (if any) has taken the peer or the wait is over.
asio::awaitable<void> announce(std::string program, p2p::Endpoint endpoint, std::optional<std::string> relay) {
  if (relay) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = std::chrono::steady_clock::now() + kRelayWait;
    // Looks every 20 ms whether the endpoint's own address lists a relay yet. Running out of time
    // is only reported, not treated as a failure.
    while (endpoint.addr().relay_urls.empty() && std::chrono::steady_clock::now() < until) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (endpoint.addr().relay_urls.empty()) {
      std::cerr << program << ": not connected to the relay " << *relay << " yet; serving anyway" << std::endl;
    }
  }
  // std::endl matters here: output to a pipe is buffered, and without the flush a starter would
  // wait for a line already written.
  std::cout << program << ' ' << records::endpoint_id_hex(endpoint.id()) << " listening on "
            << socket_text(endpoint.bound_addrs().at(0)) << std::endl;
}

}  // namespace

Result<bool> take_peer_option(PeerOptions& options, std::string_view arg, const std::string& value) {
  if (arg == "--key" || arg == "--key-file") {
    std::string text = value;
    if (arg == "--key-file") {
      std::ifstream in(value);
      if (!in) return fail("cannot read key file " + value);
      std::stringstream contents;
      contents << in.rdbuf();
      text = contents.str();
    }
    auto key = key_from_hex(text);
    // Wiped before the result is checked, so that the text of a refused key is cleared as well.
    sodium_memzero(text.data(), text.size());
    if (!key) return unexpected(key.error());
    options.key = *key;
    sodium_memzero(key->data(), key->size());
  } else if (arg == "--listen") {
    options.listen = value;
  } else if (arg == "--relay") {
    options.relay = value;
  } else {
    return false;
  }
  return true;
}

// Returns 2 for a missing key or a bad listen address, 1 when binding fails and 0 after a stop by
// signal.
int run_service(const char* program, PeerOptions& options, std::string alpn, ServeEndpoint serve) {
  if (!options.key) {
    std::cerr << program << ": give the secret key with --key HEX or --key-file PATH\n";
    return 2;
  }
  auto socket = parse_listen(options.listen);
  if (!socket) {
    std::cerr << program << ": " << socket.error().full() << "\n";
    return 2;
  }

  // Standard output carries the announcement line that starters read: log lines (the relay
  // client's among them) go to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt(program));

  // Declared before the endpoint and the signal set so that it outlives both, which work on its
  // executor.
  asio::io_context io;
  p2p::EndpointOptions endpoint_options;
  endpoint_options.secret_key = options.key;
  // The key now lives in endpoint_options. The emptied option means that a second call with the
  // same options returns 2.
  sodium_memzero(options.key->data(), options.key->size());
  options.key.reset();
  endpoint_options.alpns = {std::move(alpn)};
  endpoint_options.bind_addrs = {*socket};
  endpoint_options.relay_url = options.relay;
  auto bound = p2p::Endpoint::bind(io.get_executor(), endpoint_options);
  sodium_memzero(endpoint_options.secret_key->data(), endpoint_options.secret_key->size());
  if (!bound) {
    std::cerr << program << ": " << bound.error().full() << "\n";
    return 1;
  }
  p2p::Endpoint endpoint = std::move(bound).value();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // The context is stopped in the completion handler, that is, after close has ended; stopping it
  // earlier would cut the close short. The pending wait also keeps run from returning for lack of
  // work.
  signals.async_wait([&](const asio::error_code&, int) {
    asio::co_spawn(io, [endpoint]() mutable -> asio::awaitable<void> { co_await endpoint.close(); },
                   [&io](std::exception_ptr) { io.stop(); });
  });
  asio::co_spawn(io, serve(endpoint), asio::detached);
  asio::co_spawn(io, announce(program, endpoint, options.relay), asio::detached);
  std::thread second([&io] { io.run(); });
  io.run();
  // The second thread uses io, a local, and so must end before this function returns.
  second.join();
  return 0;
}

}  // namespace talvex::testing
