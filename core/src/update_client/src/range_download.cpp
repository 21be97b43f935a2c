/*
 * Decides what a chunked download does next, leaving the network to its caller. The caller sends
 * next_request(), hands the outcome to on_outcome() and follows the decision, which is a failure,
 * a pause or, after an accepted chunk, a default-constructed value. The offset, the running hash
 * and the bytes given to the sink advance together, so a retry asks again from the same offset.
 */
#include "talvex/update_client/range_download.hpp"

#include <algorithm>
#include <string>

namespace talvex::update_client {
namespace {

// The graceful flag is false just for a failed local write; failures on the peer's side pass true.
RangeDecision fail_with(Error error, bool gracefully, Notes notes = {}) {
  RangeDecision d;
  d.kind = RangeDecision::Kind::Fail;
  d.error = std::move(error);
  d.close_gracefully = gracefully;
  d.notes = std::move(notes);
  return d;
}

std::string retry_text(std::uint32_t count) {
  return "(retry " + std::to_string(count) + "/" + std::to_string(kMaxRetries) + ")";
}

}  // namespace

// Whole seconds are shortened: 30000 ms gives "30s", while 1500 ms stays "1500ms".
std::string short_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// When resuming, hash must already cover the first offset bytes, and offset must not exceed
// expected_size.
RangeDownload::RangeDownload(const update::Sha256& expected_sha256, std::uint64_t expected_size,
                             std::uint64_t offset, Sha256Stream hash, ChunkSink write_chunk,
                             ProgressSink progress, RangeTiming timing)
    : expected_sha256_(expected_sha256),
      expected_size_(expected_size),
      offset_(offset),
      hash_(hash),
      write_chunk_(std::move(write_chunk)),
      progress_(std::move(progress)),
      timing_(timing) {}

update::UpdateRequest::GetBinaryRange RangeDownload::next_request() const {
  const std::uint64_t remaining = complete() ? 0 : expected_size_ - offset_;
  // The remainder is capped at kMaxRangeLen before it is narrowed to 32 bits.
  return {expected_sha256_, offset_,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kMaxRangeLen))};
}

RangeDecision RangeDownload::on_outcome(RangeOutcome outcome) {
  using Resp = update::UpdateResponse;
  if (std::holds_alternative<RangeTimedOut>(outcome)) return on_failure(FailureKind::Timeout, nullptr, {});
  if (const auto* failed = std::get_if<RangeRequestFailed>(&outcome)) {
    return on_failure(FailureKind::RequestError, &failed->error, {});
  }
  const auto& response = std::get<Resp>(outcome).value;
  if (const auto* chunk = std::get_if<Resp::Chunk>(&response)) return on_chunk(*chunk, offset_);
  if (const auto* choked = std::get_if<Resp::Choked>(&response)) {
    // The peer chooses this wait, so it is capped at max_choke_pause. Being choked leaves
    // failures_ unchanged: it neither uses up a retry nor resets the count.
    const auto wait = std::min(std::chrono::milliseconds(choked->retry_after_ms), timing_.max_choke_pause);
    RangeDecision d;
    d.kind = RangeDecision::Kind::Pause;
    d.pause = wait;
    d.notes.push_back({NoteLevel::Info, "seeder choked; sleeping " + std::to_string(wait.count()) + "ms"});
    return d;
  }
  // A refusal ends the download at once, without retries.
  if (const auto* refused = std::get_if<Resp::Error>(&response)) {
    return fail_with(Error("server: " + refused->text), true);
  }
  return fail_with(Error("unexpected response to GetBinaryRange"), true);
}

RangeDecision RangeDownload::on_chunk(const update::UpdateResponse::Chunk& chunk, std::uint64_t asked) {
  // Bytes meant for another position would spoil both the hash and the file, so the offset is
  // checked before either is touched.
  if (chunk.offset != asked) {
    Notes notes{{NoteLevel::Warn, "chunk offset mismatch: asked " + std::to_string(asked) + ", got " +
                                      std::to_string(chunk.offset)}};
    return on_failure(FailureKind::OffsetMismatch, nullptr, std::move(notes));
  }
  if (chunk.data.empty()) return on_failure(FailureKind::EmptyChunk, nullptr, {});
  const std::uint64_t remaining = expected_size_ - offset_;
  // This bound keeps offset_ from passing expected_size_. With 100 expected and 90 received, a
  // chunk of 10 completes the download and one of 11 fails it.
  if (chunk.data.size() > remaining) {
    return fail_with(Error("server overran: chunk " + std::to_string(chunk.data.size()) + " bytes, remaining " +
                           std::to_string(remaining)),
                     true);
  }
  hash_.update(chunk.data);
  // After a failed write the hash is ahead of offset_, so the download ends here instead of
  // retrying.
  if (auto written = write_chunk_(chunk.data); !written) return fail_with(std::move(written).error(), false);
  offset_ += chunk.data.size();
  // The retry limit thus counts failures in a row, not over the whole download.
  failures_ = 0;
  if (progress_) {
    // The division cannot be by zero, as a non-empty chunk that fits implies a positive expected
    // size.
    progress_(std::min(1.0, static_cast<double>(offset_) / static_cast<double>(expected_size_)));
  }
  // An early eof is an error, but a last chunk that arrives without the flag is accepted.
  if (chunk.eof && offset_ != expected_size_) {
    return fail_with(Error("server signaled eof at " + std::to_string(offset_) + " but expected_size is " +
                           std::to_string(expected_size_)),
                     true);
  }
  return {};
}

// For RequestError cause must not be null, as it is dereferenced both here and in the retry note.
// The first kMaxRetries failures in a row each give a pause, and the next one ends the download.
RangeDecision RangeDownload::on_failure(FailureKind kind, const Error* cause, Notes notes) {
  ++failures_;
  const std::string at = std::to_string(offset_);
  if (failures_ > kMaxRetries) {
    switch (kind) {
      case FailureKind::Timeout:
        return fail_with(Error(ErrorKind::Unreachable, "stalled at offset " + at + ": no response in " +
                                                           short_duration(timing_.request_timeout) + " after " +
                                                           std::to_string(kMaxRetries) + " retries"),
                         true, std::move(notes));
      case FailureKind::RequestError:
        return fail_with(cause->context("exceeded " + std::to_string(kMaxRetries) + " retries at offset " + at),
                         true, std::move(notes));
      case FailureKind::EmptyChunk:
        return fail_with(Error("server returned empty chunk at " + at), true, std::move(notes));
      case FailureKind::OffsetMismatch:
        return fail_with(Error("repeated offset mismatch at " + at), true, std::move(notes));
    }
  }
  // The other two kinds add no note here: an offset mismatch brings its own, and an empty chunk is
  // retried silently.
  if (kind == FailureKind::Timeout) {
    notes.push_back({NoteLevel::Warn, "chunk timeout at " + at + " " + retry_text(failures_)});
  } else if (kind == FailureKind::RequestError) {
    notes.push_back({NoteLevel::Warn, "chunk req at " + at + " failed: " + cause->full() + " " + retry_text(failures_)});
  }
  RangeDecision d;
  d.kind = RangeDecision::Kind::Pause;
  d.pause = timing_.retry_pause;
  d.notes = std::move(notes);
  return d;
}

}  // namespace talvex::update_client
