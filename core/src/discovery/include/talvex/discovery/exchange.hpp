#pragma once
// One request and its answer on a new bidirectional stream: each a frame (4-byte big-endian
// length, then the body). Transport errors pass up unchanged.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "talvex/codec/decode_error.hpp"
#include "talvex/error.hpp"
#include "talvex/p2p/connection.hpp"
#include "talvex/records/dir_proto.hpp"
#include "talvex/records/name_proto.hpp"

namespace talvex::discovery {

// The answer's body. An announced length above `limit` fails with `too_big_text` followed
// by the length, before any of the body is read.
asio::awaitable<Result<std::vector<std::uint8_t>>> frame_exchange(p2p::Connection& connection,
                                                                  std::vector<std::uint8_t> request,
                                                                  std::uint32_t limit,
                                                                  std::string too_big_text);

// A decoded answer, or "decode response: <what was wrong>".
template <class Response>
Result<Response> decoded_response(codec::DecodeResult<Response> response) {
  if (!response) {
    return fail(codec::as_error(response.error()).context("decode response"));
  }
  return std::move(response).value();
}

// The failure for an answer the request does not expect: "<service> busy, retry in <n>ms"
// for `Choked`, the text of `Refusal`, else "unexpected response to <request>: <debug text>".
template <class Choked, class Refusal, class Response>
Error answer_failure(const Response& response, const char* service, const char* request) {
  if (auto* c = std::get_if<Choked>(&response)) {
    return Error(std::string(service) + " busy, retry in " + std::to_string(c->retry_after_ms) + "ms");
  }
  if (auto* e = std::get_if<Refusal>(&response)) return Error(ErrorKind::Refused, e->text);
  return Error(std::string("unexpected response to ") + request + ": " + records::debug_text(response));
}

}  // namespace talvex::discovery
