#include "talvex/records/name_proto.hpp"

#include "debug_format.hpp"
#include "talvex/codec/writer.hpp"
#include "talvex/overload.hpp"

namespace talvex::records {

using codec::DecodeResult;
using codec::Reader;
using codec::Writer;

std::vector<std::uint8_t> encode_name_request(const NameRequest& request) {
  Writer w;
  w.variant(static_cast<std::uint32_t>(request.index()));
  std::visit(Overload{
                 [&](const names::Register& m) { encode_signed_blob(m.claim, w); },
                 [&](const names::Resolve& m) { w.string(m.username); },
                 [&](const names::Release& m) { encode_signed_blob(m.claim, w); },
             },
             request);
  return std::move(w).take();
}

DecodeResult<NameRequest> decode_name_request(std::span<const std::uint8_t> body) {
  Reader r(body);
  TALVEX_TRY(std::uint32_t index, r.variant(std::variant_size_v<NameRequest>));
  switch (index) {
    case 0: {
      TALVEX_TRY(auto claim, decode_signed_blob(r));
      return NameRequest{names::Register{std::move(claim)}};
    }
    case 1: {
      TALVEX_TRY(auto name, r.string());
      return NameRequest{names::Resolve{std::move(name)}};
    }
    default: {
      TALVEX_TRY(auto claim, decode_signed_blob(r));
      return NameRequest{names::Release{std::move(claim)}};
    }
  }
}

std::vector<std::uint8_t> encode_name_response(const NameResponse& response) {
  Writer w;
  w.variant(static_cast<std::uint32_t>(response.index()));
  std::visit(Overload{
                 [&](const names::Registered& m) { w.u64(m.seq); },
                 [&](const names::Resolved& m) { encode_signed_blob(m.claim, w); },
                 [&](const names::NotFound&) {},
                 [&](const names::Released&) {},
                 [&](const names::Choked& m) { w.u32(m.retry_after_ms); },
                 [&](const names::Error& m) { w.string(m.text); },
             },
             response);
  return std::move(w).take();
}

DecodeResult<NameResponse> decode_name_response(std::span<const std::uint8_t> body) {
  Reader r(body);
  TALVEX_TRY(std::uint32_t index, r.variant(std::variant_size_v<NameResponse>));
  switch (index) {
    case 0: {
      TALVEX_TRY(auto seq, r.u64());
      return NameResponse{names::Registered{seq}};
    }
    case 1: {
      TALVEX_TRY(auto claim, decode_signed_blob(r));
      return NameResponse{names::Resolved{std::move(claim)}};
    }
    case 2:
      return NameResponse{names::NotFound{}};
    case 3:
      return NameResponse{names::Released{}};
    case 4: {
      TALVEX_TRY(auto ms, r.u32());
      return NameResponse{names::Choked{ms}};
    }
    default: {
      TALVEX_TRY(auto text, r.string());
      return NameResponse{names::Error{std::move(text)}};
    }
  }
}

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
