#pragma once
// The messages of the directory protocol "talvex-dir/1": one request frame, one response
// frame per bidirectional stream. The variant order is the wire index.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "talvex/codec/reader.hpp"
#include "talvex/records/envelope.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::records {

inline constexpr char kDirAlpn[] = "talvex-dir/1";

namespace dir {

struct Put {
  SignedAddr record;
  bool operator==(const Put&) const = default;
};
struct Get {
  EndpointId id{};
  bool operator==(const Get&) const = default;
};
// The three rendezvous requests are part of the message set only; nothing here sends them.
struct RvPut {
  std::array<std::uint8_t, 32> key{};
  std::vector<std::uint8_t> sealed;
  std::int64_t number = 0;
  bool operator==(const RvPut&) const = default;
};
struct RvGet {
  std::array<std::uint8_t, 32> key{};
  bool operator==(const RvGet&) const = default;
};
struct GetSupernodes {
  std::uint32_t number = 0;
  bool operator==(const GetSupernodes&) const = default;
};

struct PutOk {
  std::uint64_t seq = 0;
  bool operator==(const PutOk&) const = default;
};
struct Record {
  SignedAddr record;
  bool operator==(const Record&) const = default;
};
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
struct RvFound {
  std::vector<std::uint8_t> sealed;
  bool operator==(const RvFound&) const = default;
};
struct RvMiss {
  bool operator==(const RvMiss&) const = default;
};
struct Supernodes {
  std::vector<SignedAddr> records;
  bool operator==(const Supernodes&) const = default;
};
struct Choked {
  std::uint32_t retry_after_ms = 0;
  bool operator==(const Choked&) const = default;
};
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};

}  // namespace dir

using DirRequest = std::variant<dir::Put, dir::Get, dir::RvPut, dir::RvGet, dir::GetSupernodes>;
using DirResponse = std::variant<dir::PutOk, dir::Record, dir::NotFound, dir::RvFound, dir::RvMiss,
                                 dir::Supernodes, dir::Choked, dir::Error>;

std::vector<std::uint8_t> encode_dir_request(const DirRequest& request);
codec::DecodeResult<DirRequest> decode_dir_request(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> encode_dir_response(const DirResponse& response);
codec::DecodeResult<DirResponse> decode_dir_response(std::span<const std::uint8_t> body);

// "PutOk { seq: 7 }", "NotFound", "Record(SignedAddr { ... })", "Error(\"...\")".
std::string debug_text(const DirResponse& response);

}  // namespace talvex::records
