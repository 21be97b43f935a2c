/*
 * Binds an endpoint with a random secret key to port 0 of the loopback address, so the system
 * picks a free port and several can run side by side; a failed bind throws.
 */
#include "talvex/testing/loopback_endpoint.hpp"

#include <sodium.h>

#include <stdexcept>

namespace talvex::testing {

p2p::Endpoint loopback_endpoint(asio::any_io_executor executor, std::string alpn) {
  p2p::EndpointOptions options;
  p2p::SecretKey key;
  randombytes_buf(key.data(), key.size());
  options.secret_key = key;
  options.alpns = {std::move(alpn)};
  options.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  auto endpoint = p2p::Endpoint::bind(executor, std::move(options));
  if (!endpoint) throw std::runtime_error("loopback endpoint: " + endpoint.error().full());
  return std::move(endpoint).value();
}

}  // namespace talvex::testing
