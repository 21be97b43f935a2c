#pragma once
// The range loop of a download, without the transport: it says which range to ask for next
// and what each outcome of a request means (write the chunk, pause and ask again, or stop).
// The caller performs the requests (each under kRangeRequestTimeout), the pauses and the
// closing of the connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "talvex/error.hpp"
#include "talvex/update/protocol.hpp"
#include "talvex/update_client/notes.hpp"
#include "talvex/update_client/sha256_stream.hpp"

namespace talvex::update_client {

inline constexpr std::uint32_t kMaxRangeLen = 1048576;
inline constexpr std::chrono::seconds kRangeRequestTimeout{15};
inline constexpr std::chrono::seconds kRetryPause{5};
// The sixth failure without a chunk written in between ends the download.
inline constexpr std::uint32_t kMaxRetries = 5;
inline constexpr std::chrono::milliseconds kMaxChokePause{60000};

// The loop's timers; tests shorten them.
struct RangeTiming {
  std::chrono::milliseconds request_timeout = kRangeRequestTimeout;
  std::chrono::milliseconds retry_pause = kRetryPause;
  std::chrono::milliseconds max_choke_pause = kMaxChokePause;
};

// A duration in its short form: "15s", or "200ms" when it is not whole seconds.
std::string short_duration(std::chrono::milliseconds d);

struct RangeTimedOut {};
struct RangeRequestFailed {
  Error error;
};
using RangeOutcome = std::variant<RangeTimedOut, RangeRequestFailed, update::UpdateResponse>;

struct RangeDecision {
  enum class Kind {
    Ask,    // ask for next_request() at once
    Pause,  // wait `pause`, then ask for next_request()
    Fail,   // stop with `error`
  };
  Kind kind = Kind::Ask;
  std::chrono::milliseconds pause{0};
  std::optional<Error> error;
  // On Fail: whether the endpoint is closed gracefully (false: dropped, after a local failure).
  bool close_gracefully = true;
  Notes notes;
};

class RangeDownload {
 public:
  // Appends a chunk to the partial file; its error ends the download.
  using ChunkSink = std::function<Result<void>(std::span<const std::uint8_t>)>;
  // Offered the fraction done after each chunk written; must not block.
  using ProgressSink = std::function<void(double)>;

  RangeDownload(const update::Sha256& expected_sha256, std::uint64_t expected_size, std::uint64_t offset,
                Sha256Stream hash, ChunkSink write_chunk, ProgressSink progress = {}, RangeTiming timing = {});

  // True once every byte is held (also before the first request, for a complete partial file).
  bool complete() const { return offset_ >= expected_size_; }
  std::uint64_t offset() const { return offset_; }
  std::uint32_t failures() const { return failures_; }
  update::UpdateRequest::GetBinaryRange next_request() const;
  RangeDecision on_outcome(RangeOutcome outcome);
  // The digest of every byte held, resumed ones included.
  update::Sha256 digest() const { return hash_.digest(); }

 private:
  enum class FailureKind { Timeout, RequestError, EmptyChunk, OffsetMismatch };
  RangeDecision on_failure(FailureKind kind, const Error* cause, Notes notes);
  RangeDecision on_chunk(const update::UpdateResponse::Chunk& chunk, std::uint64_t asked_offset);

  update::Sha256 expected_sha256_;
  std::uint64_t expected_size_;
  std::uint64_t offset_;
  Sha256Stream hash_;
  ChunkSink write_chunk_;
  ProgressSink progress_;
  RangeTiming timing_;
  std::uint32_t failures_ = 0;
};

}  // namespace talvex::update_client
