#pragma once
// One request and its answer on a new bidirectional stream: each a frame (4-byte big-endian
// length, then the body). Transport errors pass up unchanged.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "talvex/error.hpp"
#include "talvex/p2p/connection.hpp"

namespace talvex::discovery {

// The answer's body. An announced length above `limit` fails with `too_big_text` followed
// by the length, before any of the body is read.
asio::awaitable<Result<std::vector<std::uint8_t>>> frame_exchange(p2p::Connection& connection,
                                                                  std::vector<std::uint8_t> request,
                                                                  std::uint32_t limit,
                                                                  std::string too_big_text);

}  // namespace talvex::discovery
