/*
 * Encodes and decodes the name service's requests and responses, and renders responses for
 * diagnostics. Both directions go through the codec's variant functions, which rely on the
 * fields() listings for the layout. A changed listing therefore changes what is written and what
 * is expected on reading at the same time.
 */
#include "talvex/records/name_proto.hpp"

#include "debug_format.hpp"
#include "talvex/codec/fields.hpp"
#include "talvex/overload.hpp"

namespace talvex::records {

using codec::DecodeResult;
using codec::Like;

// Each message's fields in wire order; the messages without fields have none to list.
namespace names {

// Argument-dependent lookup reaches these overloads through the message type's namespace, so a new
// message's listing belongs here too. Register and Release carry a whole signed claim, Resolve
// just a username.
void fields(Like<Register> auto& m, auto&& f) { f(m.claim); }
void fields(Like<Resolve> auto& m, auto&& f) { f(m.username); }
void fields(Like<Release> auto& m, auto&& f) { f(m.claim); }

void fields(Like<Registered> auto& m, auto&& f) { f(m.seq); }
void fields(Like<Resolved> auto& m, auto&& f) { f(m.claim); }
void fields(Like<Choked> auto& m, auto&& f) { f(m.retry_after_ms); }
void fields(Like<Error> auto& m, auto&& f) { f(m.text); }

}  // namespace names

std::vector<std::uint8_t> encode_name_request(const NameRequest& request) { return codec::encode_variant(request); }

DecodeResult<NameRequest> decode_name_request(std::span<const std::uint8_t> body) {
  return codec::decode_variant<NameRequest>(body);
}

std::vector<std::uint8_t> encode_name_response(const NameResponse& response) { return codec::encode_variant(response); }

DecodeResult<NameResponse> decode_name_response(std::span<const std::uint8_t> body) {
  return codec::decode_variant<NameResponse>(body);
}

// Each response alternative needs its own lambda, or std::visit does not compile. Error text is
// quoted and escaped, so a line break in it prints as \n and the message stays on one line.
std::string debug_text(const NameResponse& response) {
  return std::visit(
      Overload{
          [](const names::Registered& m) {
            return "Registered { seq: " + std::to_string(m.seq) + " }";
          },
          [](const names::Resolved& m) {
            return "Resolved(" + debug_text(m.claim, "SignedClaim") + ")";
          },
          [](const names::NotFound&) { return std::string("NotFound"); },
          [](const names::Released&) { return std::string("Released"); },
          [](const names::Choked& m) {
            return "Choked { retry_after_ms: " + std::to_string(m.retry_after_ms) + " }";
          },
          [](const names::Error& m) { return "Error(" + detail::quoted(m.text) + ")"; },
      },
      response);
}

}  // namespace talvex::records
