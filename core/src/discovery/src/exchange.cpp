/*
 * Sends one length-prefixed request on a fresh bidirectional stream of an open connection and
 * returns the body of the framed answer. The steps run in a fixed order: open, header, request,
 * finish, then the answer's header and its body. A failed open, write or read ends the coroutine
 * with that step's error.
 */
#include "talvex/discovery/exchange.hpp"

#include <array>

#include "talvex/codec/frame.hpp"
#include "talvex/log.hpp"

namespace talvex::discovery {

asio::awaitable<Result<std::vector<std::uint8_t>>> frame_exchange(p2p::Connection& connection,
                                                                  std::vector<std::uint8_t> request,
                                                                  std::uint32_t limit,
                                                                  std::string too_big_text) {
  auto opened = co_await connection.open_bi();
  if (!opened) co_return unexpected(std::move(opened).error());
  p2p::BiStream stream = std::move(opened).value();

  const auto header = codec::frame_header(request.size());
  if (auto w = co_await stream.send.write_all(header); !w) co_return unexpected(std::move(w).error());
  if (auto w = co_await stream.send.write_all(request); !w) co_return unexpected(std::move(w).error());
  // The answer may come all the same: a lost stream shows in the read that follows.
  if (auto finished = co_await stream.send.finish(); !finished) {
    log::get("talvex_core::discovery")->debug("finish the request: {}", finished.error().full());
  }

  std::array<std::uint8_t, codec::kFrameHeaderSize> length_bytes{};
  if (auto r = co_await stream.recv.read_exact(length_bytes); !r) {
    co_return unexpected(std::move(r).error());
  }
  const std::uint32_t length = codec::frame_length(length_bytes);
  // The peer chooses this length, so it is checked before the buffer is allocated. A length equal
  // to limit passes; with a limit of 16384, 16385 fails and the number is appended to
  // too_big_text.
  if (length > limit) co_return fail(too_big_text + std::to_string(length));
  std::vector<std::uint8_t> body(length, 0);
  if (auto r = co_await stream.recv.read_exact(body); !r) co_return unexpected(std::move(r).error());
  co_return body;
}

}  // namespace talvex::discovery
