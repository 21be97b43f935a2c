#include "talvex/update/protocol.hpp"

#include "talvex/codec/reader.hpp"
#include "talvex/try.hpp"

namespace talvex::update {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

using Request = UpdateRequest;
using Response = UpdateResponse;

}  // namespace

codec::Bytes encode_update_request(const UpdateRequest& request) {
  codec::Writer out;
  out.variant(static_cast<std::uint32_t>(request.value.index()));
  std::visit(Overload{
                 [](const Request::GetManifest&) {},
                 [&](const Request::GetBinary& r) { out.raw(r.sha256); },
                 [&](const Request::GetBinaryRange& r) {
                   out.raw(r.sha256);
                   out.u64(r.offset);
                   out.u32(r.len);
                 },
                 [&](const Request::HaveBinary& r) { out.raw(r.sha256); },
             },
             request.value);
  return std::move(out).take();
}

codec::DecodeResult<UpdateRequest> decode_update_request(std::span<const std::uint8_t> bytes) {
  codec::Reader in(bytes);
  TALVEX_TRY(const std::uint32_t index, in.variant(4));
  switch (index) {
    case 0: return UpdateRequest{Request::GetManifest{}};
    case 1: {
      TALVEX_TRY(auto sha, in.raw<32>());
      return UpdateRequest{Request::GetBinary{sha}};
    }
    case 2: {
      Request::GetBinaryRange r;
      TALVEX_TRY(r.sha256, in.raw<32>());
      TALVEX_TRY(r.offset, in.u64());
      TALVEX_TRY(r.len, in.u32());
      return UpdateRequest{r};
    }
    default: {
      TALVEX_TRY(auto sha, in.raw<32>());
      return UpdateRequest{Request::HaveBinary{sha}};
    }
  }
}

codec::Bytes encode_update_response(const UpdateResponse& response) {
  codec::Writer out;
  out.variant(static_cast<std::uint32_t>(response.value.index()));
  std::visit(Overload{
                 [&](const Response::Manifest& r) { encode_manifest_envelope(r.envelope, out); },
                 [&](const Response::Binary& r) { out.bytes(r.data); },
                 [&](const Response::Chunk& r) {
                   out.u64(r.offset);
                   out.bytes(r.data);
                   out.boolean(r.eof);
                 },
                 [&](const Response::BinaryInfo& r) {
                   out.boolean(r.present);
                   out.u64(r.size);
                 },
                 [&](const Response::Choked& r) { out.u32(r.retry_after_ms); },
                 [&](const Response::Error& r) { out.string(r.text); },
             },
             response.value);
  return std::move(out).take();
}

codec::DecodeResult<UpdateResponse> decode_update_response(std::span<const std::uint8_t> bytes) {
  codec::Reader in(bytes);
  TALVEX_TRY(const std::uint32_t index, in.variant(6));
  switch (index) {
    case 0: {
      TALVEX_TRY(auto envelope, decode_manifest_envelope(in));
      return UpdateResponse{Response::Manifest{std::move(envelope)}};
    }
    case 1: {
      TALVEX_TRY(auto data, in.bytes());
      return UpdateResponse{Response::Binary{std::move(data)}};
    }
    case 2: {
      Response::Chunk r;
      TALVEX_TRY(r.offset, in.u64());
      TALVEX_TRY(r.data, in.bytes());
      TALVEX_TRY(r.eof, in.boolean());
      return UpdateResponse{std::move(r)};
    }
    case 3: {
      Response::BinaryInfo r;
      TALVEX_TRY(r.present, in.boolean());
      TALVEX_TRY(r.size, in.u64());
      return UpdateResponse{r};
    }
    case 4: {
      TALVEX_TRY(const std::uint32_t ms, in.u32());
      return UpdateResponse{Response::Choked{ms}};
    }
    default: {
      TALVEX_TRY(auto text, in.string());
      return UpdateResponse{Response::Error{std::move(text)}};
    }
  }
}

}  // namespace talvex::update
