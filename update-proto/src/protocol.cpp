#include "talvex/update/protocol.hpp"

#include "talvex/codec/fields.hpp"
#include "talvex/try.hpp"

namespace talvex::update {
namespace {

using codec::Like;
using Request = UpdateRequest;
using Response = UpdateResponse;

}  // namespace

// The manifest travels in its own encoding. (Outside the unnamed namespace: the field
// writer and reader find these by the type's namespace.)
void write_field(codec::Writer& w, const ManifestEnvelope& envelope) { encode_manifest_envelope(envelope, w); }
codec::DecodeResult<void> read_field(codec::Reader& r, ManifestEnvelope& envelope) {
  TALVEX_TRY(envelope, decode_manifest_envelope(r));
  return {};
}

// Each message's fields in wire order; the messages without fields have none to list.
void fields(Like<Request::GetBinary> auto& m, auto&& f) { f(m.sha256); }
void fields(Like<Request::GetBinaryRange> auto& m, auto&& f) { f(m.sha256, m.offset, m.len); }
void fields(Like<Request::HaveBinary> auto& m, auto&& f) { f(m.sha256); }

void fields(Like<Response::Manifest> auto& m, auto&& f) { f(m.envelope); }
void fields(Like<Response::Binary> auto& m, auto&& f) { f(m.data); }
void fields(Like<Response::Chunk> auto& m, auto&& f) { f(m.offset, m.data, m.eof); }
void fields(Like<Response::BinaryInfo> auto& m, auto&& f) { f(m.present, m.size); }
void fields(Like<Response::Choked> auto& m, auto&& f) { f(m.retry_after_ms); }
void fields(Like<Response::Error> auto& m, auto&& f) { f(m.text); }

codec::Bytes encode_update_request(const UpdateRequest& request) { return codec::encode_variant(request.value); }

codec::DecodeResult<UpdateRequest> decode_update_request(std::span<const std::uint8_t> bytes) {
  TALVEX_TRY(auto value, codec::decode_variant<decltype(UpdateRequest::value)>(bytes));
  return UpdateRequest{std::move(value)};
}

codec::Bytes encode_update_response(const UpdateResponse& response) { return codec::encode_variant(response.value); }

codec::DecodeResult<UpdateResponse> decode_update_response(std::span<const std::uint8_t> bytes) {
  TALVEX_TRY(auto value, codec::decode_variant<decltype(UpdateResponse::value)>(bytes));
  return UpdateResponse{std::move(value)};
}

}  // namespace talvex::update
