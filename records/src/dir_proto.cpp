#include "talvex/records/dir_proto.hpp"

#include "debug_format.hpp"
#include "talvex/codec/writer.hpp"
#include "talvex/overload.hpp"

namespace talvex::records {

using codec::DecodeResult;
using codec::Reader;
using codec::Writer;

namespace {

DecodeResult<SignedAddr> read_blob(Reader& r) { return decode_signed_blob(r); }

}  // namespace

std::vector<std::uint8_t> encode_dir_request(const DirRequest& request) {
  Writer w;
  w.variant(static_cast<std::uint32_t>(request.index()));
  std::visit(Overload{
                 [&](const dir::Put& m) { encode_signed_blob(m.record, w); },
                 [&](const dir::Get& m) { w.raw(m.id); },
                 [&](const dir::RvPut& m) {
                   w.raw(m.key);
                   w.bytes(m.sealed);
                   w.i64(m.number);
                 },
                 [&](const dir::RvGet& m) { w.raw(m.key); },
                 [&](const dir::GetSupernodes& m) { w.u32(m.number); },
             },
             request);
  return std::move(w).take();
}

DecodeResult<DirRequest> decode_dir_request(std::span<const std::uint8_t> body) {
  Reader r(body);
  TALVEX_TRY(std::uint32_t index, r.variant(std::variant_size_v<DirRequest>));
  switch (index) {
    case 0: {
      TALVEX_TRY(auto record, read_blob(r));
      return DirRequest{dir::Put{std::move(record)}};
    }
    case 1: {
      TALVEX_TRY(auto id, r.raw<32>());
      return DirRequest{dir::Get{id}};
    }
    case 2: {
      dir::RvPut m;
      TALVEX_TRY(m.key, r.raw<32>());
      TALVEX_TRY(m.sealed, r.bytes());
      TALVEX_TRY(m.number, r.i64());
      return DirRequest{std::move(m)};
    }
    case 3: {
      TALVEX_TRY(auto key, r.raw<32>());
      return DirRequest{dir::RvGet{key}};
    }
    default: {
      TALVEX_TRY(auto n, r.u32());
      return DirRequest{dir::GetSupernodes{n}};
    }
  }
}

std::vector<std::uint8_t> encode_dir_response(const DirResponse& response) {
  Writer w;
  w.variant(static_cast<std::uint32_t>(response.index()));
  std::visit(Overload{
                 [&](const dir::PutOk& m) { w.u64(m.seq); },
                 [&](const dir::Record& m) { encode_signed_blob(m.record, w); },
                 [&](const dir::NotFound&) {},
                 [&](const dir::RvFound& m) { w.bytes(m.sealed); },
                 [&](const dir::RvMiss&) {},
                 [&](const dir::Supernodes& m) {
                   w.count(m.records.size());
                   for (const auto& rec : m.records) encode_signed_blob(rec, w);
                 },
                 [&](const dir::Choked& m) { w.u32(m.retry_after_ms); },
                 [&](const dir::Error& m) { w.string(m.text); },
             },
             response);
  return std::move(w).take();
}

DecodeResult<DirResponse> decode_dir_response(std::span<const std::uint8_t> body) {
  Reader r(body);
  TALVEX_TRY(std::uint32_t index, r.variant(std::variant_size_v<DirResponse>));
  switch (index) {
    case 0: {
      TALVEX_TRY(auto seq, r.u64());
      return DirResponse{dir::PutOk{seq}};
    }
    case 1: {
      TALVEX_TRY(auto record, read_blob(r));
      return DirResponse{dir::Record{std::move(record)}};
    }
    case 2:
      return DirResponse{dir::NotFound{}};
    case 3: {
      TALVEX_TRY(auto sealed, r.bytes());
      return DirResponse{dir::RvFound{std::move(sealed)}};
    }
    case 4:
      return DirResponse{dir::RvMiss{}};
    case 5: {
      TALVEX_TRY(auto list, r.sequence<SignedAddr>(read_blob));
      return DirResponse{dir::Supernodes{std::move(list)}};
    }
    case 6: {
      TALVEX_TRY(auto ms, r.u32());
      return DirResponse{dir::Choked{ms}};
    }
    default: {
      TALVEX_TRY(auto text, r.string());
      return DirResponse{dir::Error{std::move(text)}};
    }
  }
}

std::string debug_text(const DirResponse& response) {
  return std::visit(
      Overload{
          [](const dir::PutOk& m) { return "PutOk { seq: " + std::to_string(m.seq) + " }"; },
          [](const dir::Record& m) { return "Record(" + debug_text(m.record, "SignedAddr") + ")"; },
          [](const dir::NotFound&) { return std::string("NotFound"); },
          [](const dir::RvFound& m) {
            return "RvFound { sealed: " + detail::byte_list(m.sealed) + " }";
          },
          [](const dir::RvMiss&) { return std::string("RvMiss"); },
          [](const dir::Supernodes& m) {
            std::string out = "Supernodes([";
            for (std::size_t i = 0; i < m.records.size(); ++i) {
              if (i) out += ", ";
              out += debug_text(m.records[i], "SignedAddr");
            }
            return out + "])";
          },
          [](const dir::Choked& m) {
            return "Choked { retry_after_ms: " + std::to_string(m.retry_after_ms) + " }";
          },
          [](const dir::Error& m) { return "Error(" + detail::quoted(m.text) + ")"; },
      },
      response);
}

}  // namespace talvex::records
