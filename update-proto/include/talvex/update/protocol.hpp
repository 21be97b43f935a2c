#pragma once
// Messages of the update protocol "talvex-update/0": one request and one response per
// bidirectional stream, each in one length-prefixed frame.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvex/codec/decode_error.hpp"
#include "talvex/codec/writer.hpp"
#include "talvex/update/manifest.hpp"

namespace talvex::update {

inline constexpr std::string_view kUpdateAlpn = "talvex-update/0";

// The Error text with which a peer that has no release to offer (a release peer before the
// first release) answers GetManifest. Clients take it for "nothing newer", not for a failure:
// unsigned, it can only hold an update back, which a peer can always do by not answering.
inline constexpr std::string_view kNoReleaseRefusal = "no release to offer";

// Index, 32-byte digest, 10-byte offset, 5-byte length.
inline constexpr std::size_t kMaxEncodedRequest = 48;

struct UpdateRequest {
  struct GetManifest {
    bool operator==(const GetManifest&) const = default;
  };
  struct GetBinary {
    Sha256 sha256{};
    bool operator==(const GetBinary&) const = default;
  };
  struct GetBinaryRange {
    Sha256 sha256{};
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    bool operator==(const GetBinaryRange&) const = default;
  };
  struct HaveBinary {
    Sha256 sha256{};
    bool operator==(const HaveBinary&) const = default;
  };

  std::variant<GetManifest, GetBinary, GetBinaryRange, HaveBinary> value;
  bool operator==(const UpdateRequest&) const = default;
};

struct UpdateResponse {
  struct Manifest {
    ManifestEnvelope envelope;
    bool operator==(const Manifest&) const = default;
  };
  struct Binary {
    std::vector<std::uint8_t> data;
    bool operator==(const Binary&) const = default;
  };
  struct Chunk {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> data;
    bool eof = false;
    bool operator==(const Chunk&) const = default;
  };
  struct BinaryInfo {
    bool present = false;
    std::uint64_t size = 0;
    bool operator==(const BinaryInfo&) const = default;
  };
  struct Choked {
    std::uint32_t retry_after_ms = 0;
    bool operator==(const Choked&) const = default;
  };
  struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
  };

  std::variant<Manifest, Binary, Chunk, BinaryInfo, Choked, Error> value;
  bool operator==(const UpdateResponse&) const = default;
};

codec::Bytes encode_update_request(const UpdateRequest& request);
// Bytes after the message are ignored.
codec::DecodeResult<UpdateRequest> decode_update_request(std::span<const std::uint8_t> bytes);

codec::Bytes encode_update_response(const UpdateResponse& response);
codec::DecodeResult<UpdateResponse> decode_update_response(std::span<const std::uint8_t> bytes);

}  // namespace talvex::update
