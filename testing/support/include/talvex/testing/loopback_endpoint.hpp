#pragma once
// An endpoint with a fresh key on 127.0.0.1, speaking one protocol: the far side of the
// loopback tests.
#include <string>

#include "talvex/p2p/endpoint.hpp"

namespace talvex::testing {

p2p::Endpoint loopback_endpoint(asio::any_io_executor executor, std::string alpn);

}  // namespace talvex::testing
