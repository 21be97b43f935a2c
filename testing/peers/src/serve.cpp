#include "serve.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/codec/frame.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/records/claim.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::testing {
namespace {

asio::awaitable<void> serve_stream(p2p::EndpointId caller, p2p::BiStream stream,
                                   RequestHandler handler) {
  std::array<std::uint8_t, codec::kFrameHeaderSize> header{};
  if (!co_await stream.recv.read_exact(header)) co_return;
  const auto length = codec::frame_length(header);
  if (length > kRequestLimit) {
    stream.recv.stop(1);
    stream.send.reset(1);
    co_return;
  }
  std::vector<std::uint8_t> body(length, 0);
  if (!co_await stream.recv.read_exact(body)) co_return;
  const auto answer = handler(caller, body);
  if (!co_await stream.send.write_all(answer)) co_return;
  (void)co_await stream.send.finish();
  (void)co_await stream.send.stopped();  // keep the stream until the caller has it all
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

Result<p2p::SecretKey> key_from_hex(std::string_view text) {
  const auto trimmed = records::trim_unicode_space(text);
  auto bytes = codec::hex_decode(trimmed);
  if (!bytes || bytes->size() != 32) return fail("a key is 64 hex digits");
  p2p::SecretKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return key;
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
  while (auto incoming = co_await endpoint.accept()) {
    asio::co_spawn(executor, serve_connection(std::move(*incoming), handler), asio::detached);
  }
}

Result<PeerOptions> parse_peer_options(int argc, char** argv) {
  PeerOptions options;
  bool have_key = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return fail("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--key") {
      TALVEX_TRY(options.key, key_from_hex(value));
      have_key = true;
    } else if (arg == "--key-file") {
      std::ifstream in(value);
      if (!in) return fail("cannot read key file " + value);
      std::stringstream text;
      text << in.rdbuf();
      TALVEX_TRY(options.key, key_from_hex(text.str()));
      have_key = true;
    } else if (arg == "--listen") {
      options.listen = value;
    } else if (arg == "--relay") {
      options.relay = value;
    } else {
      return fail("unknown option " + std::string(arg));
    }
  }
  if (!have_key) return fail("give the secret key with --key HEX or --key-file PATH");
  return options;
}

int run_peer(const char* program, int argc, char** argv, std::string alpn, RequestHandler handler) {
  auto parsed = parse_peer_options(argc, argv);
  if (!parsed) {
    std::cerr << program << ": " << parsed.error().full() << "\n"
              << "usage: " << program << " (--key HEX | --key-file PATH) [--listen HOST:PORT] [--relay URL]\n";
    return 2;
  }
  const auto colon = parsed->listen.rfind(':');
  asio::error_code ec;
  std::string host = colon == std::string::npos ? parsed->listen : parsed->listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto address = asio::ip::make_address(host, ec);
  const int port = colon == std::string::npos ? 0 : std::atoi(parsed->listen.c_str() + colon + 1);
  if (ec || port < 0 || port > 65535) {
    std::cerr << program << ": bad --listen address " << parsed->listen << "\n";
    return 2;
  }

  asio::io_context io;
  p2p::EndpointOptions options;
  options.secret_key = parsed->key;
  sodium_memzero(parsed->key.data(), parsed->key.size());
  options.alpns = {std::move(alpn)};
  options.bind_addrs = {asio::ip::udp::endpoint(address, static_cast<std::uint16_t>(port))};
  options.relay_url = parsed->relay;
  auto bound = p2p::Endpoint::bind(io.get_executor(), std::move(options));
  sodium_memzero(options.secret_key->data(), options.secret_key->size());
  if (!bound) {
    std::cerr << program << ": " << bound.error().full() << "\n";
    return 1;
  }
  p2p::Endpoint endpoint = std::move(bound).value();
  const auto local = endpoint.bound_addrs().at(0);
  std::ostringstream where;
  if (local.address().is_v6()) {
    where << '[' << local.address().to_string() << "]:" << local.port();
  } else {
    where << local.address().to_string() << ':' << local.port();
  }
  std::cout << program << ' ' << records::endpoint_id_hex(endpoint.id()) << " listening on "
            << where.str() << std::endl;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) {
    asio::co_spawn(io, [endpoint]() mutable -> asio::awaitable<void> { co_await endpoint.close(); },
                   [&io](std::exception_ptr) { io.stop(); });
  });
  asio::co_spawn(io, serve(endpoint, std::move(handler)), asio::detached);
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  return 0;
}

}  // namespace talvex::testing
