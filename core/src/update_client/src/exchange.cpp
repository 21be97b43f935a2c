/*
 * Runs one request and one response over a newly opened two-way stream of a peer connection, each
 * message preceded by a fixed-size length header. Both public entry points forward to the same
 * coroutine and differ in the response limit, the wording of the size error and whether errors
 * name the failed step. Stream and connection failures come back as Unreachable, while an
 * oversized or undecodable answer is not given that kind here, so a caller can tell a lost peer
 * from a bad reply.
 */
#include "talvex/update_client/exchange.hpp"

#include <array>
#include <optional>
#include <vector>

#include "talvex/codec/frame.hpp"
#include "talvex/log.hpp"

namespace talvex::update_client {
namespace {

// Wraps the cause in the step's phrase, or leaves it bare.
Error at(Error cause, const char* step, bool with_steps) {
  return with_steps ? std::move(cause).context(step) : std::move(cause);
}

// A stream or connection that failed under the exchange: the peer was lost, not refuted.
Error lost(Error cause, const char* step, bool with_steps) {
  // The kind is set last, so it replaces whatever kind the cause arrived with.
  return at(std::move(cause), step, with_steps).with_kind(ErrorKind::Unreachable);
}

// Parameters are taken by value so that the coroutine frame owns them across each suspension, even
// if the caller's objects are gone.
asio::awaitable<Result<update::UpdateResponse>> exchange(p2p::Connection connection,
                                                         update::UpdateRequest request, std::uint32_t limit,
                                                         std::string too_big_text, bool with_steps) {
  auto opened = co_await connection.open_bi();
  if (!opened) co_return fail(lost(std::move(opened).error(), "open_bi", with_steps));
  p2p::BiStream stream = std::move(opened).value();

  // Both buffers are named locals because they must outlive the suspended writes below.
  const codec::Bytes encoded = update::encode_update_request(request);
  const auto header = codec::frame_header(encoded.size());
  if (auto w = co_await stream.send.write_all(header); !w) {
    co_return fail(lost(std::move(w).error(), "write req len", with_steps));
  }
  if (auto w = co_await stream.send.write_all(encoded); !w) {
    co_return fail(lost(std::move(w).error(), "write req", with_steps));
  }
  // The answer may come all the same: a lost stream shows in the read that follows.
  if (auto finished = co_await stream.send.finish(); !finished) {
    log::get("talvex_core::update_client")->debug("finish the request: {}", finished.error().full());
  }

  std::array<std::uint8_t, codec::kFrameHeaderSize> length_bytes{};
  if (auto r = co_await stream.recv.read_exact(length_bytes); !r) {
    co_return fail(lost(std::move(r).error(), "read resp len", with_steps));
  }
  const std::uint32_t length = codec::frame_length(length_bytes);
  // Checked before the body is allocated, so the length a peer announces cannot demand more than
  // the limit; a length equal to the limit passes.
  if (length > limit) {
    stream.recv.stop(0);
    co_return fail(too_big_text + std::to_string(length));
  }
  std::vector<std::uint8_t> body(length, 0);
  if (auto r = co_await stream.recv.read_exact(body); !r) {
    co_return fail(lost(std::move(r).error(), "read resp", with_steps));
  }
  auto decoded = update::decode_update_response(body);
  if (!decoded) co_return fail(at(codec::as_error(decoded.error()), "decode response", with_steps));
  co_return std::move(decoded).value();
}

}  // namespace

asio::awaitable<Result<update::UpdateResponse>> update_exchange(p2p::Connection connection,
                                                                update::UpdateRequest request) {
  co_return co_await exchange(std::move(connection), std::move(request), codec::kUpdateResponseLimit,
                              "response too big: ", true);
}

asio::awaitable<Result<update::UpdateResponse>> bare_exchange(p2p::Connection connection,
                                                              update::UpdateRequest request,
                                                              std::uint32_t limit, std::string too_big_text) {
  // The received length is appended directly to too_big_text, so that text must bring its own
  // separator.
  co_return co_await exchange(std::move(connection), std::move(request), limit, std::move(too_big_text), false);
}

}  // namespace talvex::update_client
