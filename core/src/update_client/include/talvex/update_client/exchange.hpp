#pragma once
// One exchange of the update protocol: a request on a new bidirectional stream of an open
// "talvex-update/0" connection, one framed response back. Neither opens nor closes the
// connection and has no time limit of its own.
#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "talvex/error.hpp"
#include "talvex/p2p/connection.hpp"
#include "talvex/update/protocol.hpp"

namespace talvex::update_client {

// Errors carry the failing step as context ("open_bi", "write req len", "write req",
// "read resp len", "read resp", "decode response"), or are "response too big: {}" alone.
// A failure of the stream or the connection is of the kind Unreachable; an answer too big or
// undecodable is not, since that answer did arrive.
asio::awaitable<Result<update::UpdateResponse>> update_exchange(p2p::Connection connection,
                                                                update::UpdateRequest request);

// The same steps with another answer limit and refusal text, and the causes without step
// contexts (the update check's manifest question).
asio::awaitable<Result<update::UpdateResponse>> bare_exchange(p2p::Connection connection,
                                                              update::UpdateRequest request,
                                                              std::uint32_t limit, std::string too_big_text);

}  // namespace talvex::update_client
