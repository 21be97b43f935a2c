/*
 * Serves requests through three nested levels of coroutines: one loop accepts connections, each
 * connection accepts streams, and each stream carries one request and its answer. The lower two
 * are spawned detached, so a slow caller does not hold up the next. serve differs from serve_raw
 * only in wrapping the handler's answer in a frame.
 */
#include "serve.hpp"

#include <array>
#include <iostream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "talvex/codec/frame.hpp"
#include "talvex/try.hpp"

namespace talvex::testing {
namespace {

// Takes its arguments by value because it is spawned detached and outlives the loop step that
// started it.
asio::awaitable<void> serve_stream(p2p::EndpointId caller, p2p::BiStream stream,
                                   RequestHandler handler) {
  std::array<std::uint8_t, codec::kFrameHeaderSize> header{};
  if (!co_await stream.recv.read_exact(header)) co_return;
  const auto length = codec::frame_length(header);
  // Checked before the body is allocated, as the length is the caller's word: 16384 is read, 16385
  // ends both directions with code 1.
  if (length > kRequestLimit) {
    stream.recv.stop(1);
    stream.send.reset(1);
    co_return;
  }
  std::vector<std::uint8_t> body(length, 0);
  if (!co_await stream.recv.read_exact(body)) co_return;
  const auto answer = handler(caller, body);
  if (!co_await stream.send.write_all(answer)) co_return;
  if (!co_await stream.send.finish()) co_return;
  // Keeps the stream until the caller has it all; a stopped stream ends it as well.
  (void)co_await stream.send.stopped();
}

asio::awaitable<void> serve_connection(p2p::Incoming incoming, RequestHandler handler) {
  auto connection = co_await incoming.connection();
  if (!connection) co_return;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto stream = co_await connection->accept_bi();
    if (!stream) co_return;
    asio::co_spawn(executor, serve_stream(connection->remote_id(), std::move(stream).value(), handler),
                   asio::detached);
  }
}

}  // namespace

asio::awaitable<void> serve(p2p::Endpoint endpoint, RequestHandler handler) {
  // Named, not a temporary: GCC 12 mishandles temporaries inside co_await expressions.
  RequestHandler framed = [handler = std::move(handler)](const p2p::EndpointId& caller,
                                                         std::span<const std::uint8_t> body) {
    return codec::encode_frame(handler(caller, body));
  };
  co_await serve_raw(std::move(endpoint), std::move(framed));
}

asio::awaitable<void> serve_raw(p2p::Endpoint endpoint, RequestHandler handler) {
  auto executor = co_await asio::this_coro::executor;
  // An empty result from accept ends the loop, and with it the service.
  while (auto incoming = co_await endpoint.accept()) {
    asio::co_spawn(executor, serve_connection(std::move(*incoming), handler), asio::detached);
  }
}

Result<PeerOptions> parse_peer_options(int argc, char** argv) {
  PeerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Options come in pairs, so each pass takes two arguments: a final "--key" with nothing after
    // it stops here, before argv is read past its end.
    if (i + 1 >= argc) return fail("missing value after " + std::string(arg));
    TALVEX_TRY(const bool taken, take_peer_option(options, arg, argv[++i]));
    if (!taken) return fail("unknown option " + std::string(arg));
  }
  if (!options.key) return fail("give the secret key with --key HEX or --key-file PATH");
  return options;
}

int run_peer(const char* program, int argc, char** argv, std::string alpn, RequestHandler handler) {
  auto parsed = parse_peer_options(argc, argv);
  if (!parsed) {
    std::cerr << program << ": " << parsed.error().full() << "\n"
              << "usage: " << program << ' ' << kPeerOptionsUsage << "\n";
    return 2;
  }
  // Each call hands serve its own copy of the handler, so the coroutine does not depend on this
  // lambda.
  return run_service(program, *parsed, std::move(alpn),
                     [handler = std::move(handler)](p2p::Endpoint endpoint) { return serve(std::move(endpoint), handler); });
}

}  // namespace talvex::testing
