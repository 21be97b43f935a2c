#pragma once
// Framing on a stream: a 4-byte big-endian body length, then the body. Receivers check the
// length against their protocol's limit before they allocate the body.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace talvex::codec {

inline constexpr std::size_t kFrameHeaderSize = 4;

// Largest bodies each receiver accepts.
inline constexpr std::uint32_t kPeerFrameLimit = 65536;
inline constexpr std::uint32_t kDirectoryResponseLimit = 16384;
inline constexpr std::uint32_t kNamesResponseLimit = 16384;
inline constexpr std::uint32_t kUpdateRequestLimit = 1024;
inline constexpr std::uint32_t kUpdateManifestResponseLimit = 16384;
inline constexpr std::uint32_t kUpdateResponseLimit = 2097152;

inline std::array<std::uint8_t, kFrameHeaderSize> frame_header(std::size_t body_len) {
  const auto n = static_cast<std::uint32_t>(body_len);  // low 32 bits, as written on the wire
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

inline std::uint32_t frame_length(std::span<const std::uint8_t, kFrameHeaderSize> header) {
  return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
         (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

// Header and body in one buffer, for a single write.
inline std::vector<std::uint8_t> encode_frame(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out(kFrameHeaderSize + body.size());
  const auto header = frame_header(body.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + kFrameHeaderSize);
  return out;
}

}  // namespace talvex::codec
