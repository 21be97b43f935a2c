#pragma once
// The far side of the benchmark's streams: echoes 100-byte frames on streams that start with 'e',
// swallows streams that start with 's' and answers one byte at their end.
#include <asio/awaitable.hpp>

#include "talvex/p2p/endpoint.hpp"

namespace talvex::p2p::bench {

asio::awaitable<void> serve(Endpoint e);

}  // namespace talvex::p2p::bench
