/*
 * Encodes and decodes directory requests and responses and renders responses as diagnostic text.
 * The fields() listings describe the layouts for the codec's variant functions, so one listing
 * serves both directions. Reordering a listing changes the wire format, and peers with the old
 * order would misread the message.
 */
#include "talvex/records/dir_proto.hpp"

#include "debug_format.hpp"
#include "talvex/codec/fields.hpp"
#include "talvex/overload.hpp"

namespace talvex::records {

using codec::DecodeResult;
using codec::Like;

// Each message's fields in wire order; the messages without fields have none to list.
namespace dir {

// These overloads sit in the namespace of the message types so that argument-dependent lookup
// finds them from the codec templates.
void fields(Like<Put> auto& m, auto&& f) { f(m.record); }
void fields(Like<Get> auto& m, auto&& f) { f(m.id); }
void fields(Like<RvPut> auto& m, auto&& f) { f(m.key, m.sealed, m.number); }
void fields(Like<RvGet> auto& m, auto&& f) { f(m.key); }
void fields(Like<GetSupernodes> auto& m, auto&& f) { f(m.number); }

void fields(Like<PutOk> auto& m, auto&& f) { f(m.seq); }
void fields(Like<Record> auto& m, auto&& f) { f(m.record); }
void fields(Like<RvFound> auto& m, auto&& f) { f(m.sealed); }
void fields(Like<Supernodes> auto& m, auto&& f) { f(m.records); }
void fields(Like<Choked> auto& m, auto&& f) { f(m.retry_after_ms); }
void fields(Like<Error> auto& m, auto&& f) { f(m.text); }

}  // namespace dir

std::vector<std::uint8_t> encode_dir_request(const DirRequest& request) { return codec::encode_variant(request); }

DecodeResult<DirRequest> decode_dir_request(std::span<const std::uint8_t> body) {
  return codec::decode_variant<DirRequest>(body);
}

std::vector<std::uint8_t> encode_dir_response(const DirResponse& response) { return codec::encode_variant(response); }

DecodeResult<DirResponse> decode_dir_response(std::span<const std::uint8_t> body) {
  return codec::decode_variant<DirResponse>(body);
}

// The visitor needs a matching lambda for each alternative of DirResponse; adding an alternative
// without one stops the build here.
std::string debug_text(const DirResponse& response) {
  return std::visit(
      Overload{
          [](const dir::PutOk& m) { return "PutOk { seq: " + std::to_string(m.seq) + " }"; },
          [](const dir::Record& m) { return "Record(" + debug_text(m.record, "SignedAddr") + ")"; },
          [](const dir::NotFound&) { return std::string("NotFound"); },
          [](const dir::RvFound& m) {
            // A sealed value of bytes 1 and 2 prints as "RvFound { sealed: [1, 2] }".
            return "RvFound { sealed: " + detail::byte_list(m.sealed) + " }";
          },
          [](const dir::RvMiss&) { return std::string("RvMiss"); },
          [](const dir::Supernodes& m) {
            std::string out = "Supernodes([";
            // The separator goes before each element except the first, so an empty list prints as
            // "Supernodes([])".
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
