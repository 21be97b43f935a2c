/*
 * Drives the range download state machine without a network. The harness asks it for the next
 * range, lets a scripted answer stand for the peer's reply, and hands that outcome back to get a
 * decision: ask again, pause or fail. Accepted bytes go through a callback into an in-memory file,
 * so the tests can compare file, digest, progress, requests and retry count with what the script
 * should have caused.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "talvex/update_client/range_download.hpp"

namespace talvex::update_client {
namespace {

using namespace std::chrono_literals;
using Resp = update::UpdateResponse;
using Range = update::UpdateRequest::GetBinaryRange;
using Kind = RangeDecision::Kind;
using Bytes = std::vector<std::uint8_t>;

// The pattern repeats every 251 bytes (7, 138, 18, ...). As 251 is a prime that does not divide
// the range size of 1048576, a chunk written at the wrong range would show up in the comparison.
Bytes download_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
  return b;
}

update::Sha256 digest_of(const Bytes& b) {
  Sha256Stream s;
  s.update(b);
  return s.digest();
}

// One answer of the scripted peer to the range it was asked for.
using Answer = std::function<RangeOutcome(const Range&)>;

// A download of `release` from `offset`, writing into `file`; each step runs one answer.
struct Harness {
  // The first `offset` bytes of the release are put in the file as if an earlier run had saved
  // them. The callbacks given to the download capture `this`, so a Harness must stay where it was
  // built and not be copied or moved.
  explicit Harness(Bytes rel, std::uint64_t offset = 0)
      : release(std::move(rel)), file(release.begin(), release.begin() + static_cast<std::ptrdiff_t>(offset)) {
    Sha256Stream resumed;
    // The kept bytes are hashed first, so the final digest covers the whole file and not just the
    // part fetched now.
    resumed.update(file);
    dl.emplace(digest_of(release), release.size(), offset, resumed,
               [this](std::span<const std::uint8_t> b) -> Result<void> {
                 if (write_fails) return fail(Error("No space left on device").context("write partial"));
                 file.insert(file.end(), b.begin(), b.end());
                 return {};
               },
               [this](double f) { progress.push_back(f); });
  }

  // One round trip: the request is recorded before it is answered, so `asked` lists failed
  // attempts too.
  RangeDecision step(const Answer& answer) {
    const Range r = dl->next_request();
    asked.push_back(r);
    return dl->on_outcome(answer(r));
  }

  // Runs answers until the download is complete or has failed; the last decision.
  RangeDecision run(const std::vector<Answer>& answers) {
    RangeDecision last;
    for (const auto& a : answers) {
      // Answers left over after completion are not used, so a script may be longer than needed.
      if (dl->complete()) break;
      last = step(a);
      if (last.kind == Kind::Fail) break;
    }
    return last;
  }

  // The bytes asked for, `cut` fewer when given, with eof when the range reaches the end.
  Answer good(std::size_t cut = 0, std::optional<bool> eof = std::nullopt) {
    // The range is clipped to the release, then shortened by `cut`, which must not exceed the
    // clipped length. For a release of 3000, a request at 0 with cut 1000 yields bytes 0 to 1999.
    // The default eof follows from the requested range and not from the bytes sent, so a shortened
    // last chunk needs an explicit false.
    return [this, cut, eof](const Range& r) -> RangeOutcome {
      const auto end = std::min<std::uint64_t>(r.offset + r.len, release.size());
      Bytes data(release.begin() + static_cast<std::ptrdiff_t>(r.offset),
                 release.begin() + static_cast<std::ptrdiff_t>(end - cut));
      return Resp{Resp::Chunk{r.offset, data, eof.value_or(r.offset + r.len >= release.size())}};
    };
  }

  // Declared before `file`, because members are initialized in this order and `file` is filled
  // from it.
  Bytes release;
  Bytes file;
  std::optional<RangeDownload> dl;
  std::vector<Range> asked;
  std::vector<double> progress;
  bool write_fails = false;
};

RangeOutcome timeout(const Range&) { return RangeTimedOut{}; }
RangeOutcome request_error(const Range&) { return RangeRequestFailed{Error("boom").context("open_bi")}; }
// It says eof too, yet the tests below expect a retryable empty chunk and not the fatal early eof.
RangeOutcome empty_chunk(const Range& r) { return Resp{Resp::Chunk{r.offset, {}, true}}; }
// Carries real bytes, so the tests can see that a chunk for another offset is never written.
RangeOutcome wrong_offset(const Range& r) { return Resp{Resp::Chunk{r.offset + 1, {1, 2, 3}, false}}; }
Answer choked(std::uint32_t ms) {
  return [ms](const Range&) -> RangeOutcome { return Resp{Resp::Choked{ms}}; };
}
Answer answer(Resp r) {
  return [r](const Range&) -> RangeOutcome { return r; };
}

TEST(RangeDownload, WholeReleaseInRanges) {
  // 2621440 is two and a half times 1048576, so it takes two full ranges and one of 524288, with
  // progress at 0.4, 0.8 and 1.0.
  Harness h(download_bytes(2621440));
  const auto last = h.run({h.good(), h.good(), h.good()});
  EXPECT_EQ(last.kind, Kind::Ask);
  ASSERT_TRUE(h.dl->complete());
  ASSERT_EQ(h.asked.size(), 3u);
  EXPECT_EQ(h.asked[0].offset, 0u);
  EXPECT_EQ(h.asked[0].len, 1048576u);
  EXPECT_EQ(h.asked[1].offset, 1048576u);
  EXPECT_EQ(h.asked[2].offset, 2097152u);
  EXPECT_EQ(h.asked[2].len, 524288u);
  // The request names the digest of the whole release, not of the range.
  EXPECT_EQ(h.asked[2].sha256, digest_of(h.release));
  EXPECT_EQ(h.file, h.release);
  EXPECT_EQ(h.dl->digest(), digest_of(h.release));
  EXPECT_EQ(h.progress, (std::vector<double>{0.4, 0.8, 1.0}));
}

TEST(RangeDownload, ShortChunksAndNoEofAreAccepted) {
  Harness h(download_bytes(3000));
  // The peer may send less than asked: 2000 of 3000 bytes, then 500 of the 1000 left, then the
  // final 500. The byte count alone completes the download, since eof is false throughout, and the
  // fourth answer is never needed.
  const auto last = h.run({h.good(1000, false), h.good(500, false), h.good(0, false), h.good()});
  EXPECT_EQ(last.kind, Kind::Ask);
  EXPECT_TRUE(h.dl->complete());
  ASSERT_EQ(h.asked.size(), 3u);
  EXPECT_EQ(h.asked[1].offset, 2000u);
  EXPECT_EQ(h.asked[1].len, 1000u);
  EXPECT_EQ(h.asked[2].offset, 2500u);
  EXPECT_EQ(h.file, h.release);
}

TEST(RangeDownload, AnswersThatEndIt) {
  struct Case {
    const char* name;
    Answer answer;
    std::string error;
    std::size_t written;
  };
  const Bytes big(1001, 0xAA);
  // None of these is retried; a single answer ends the download. An overrun is refused before
  // anything is written, while the 100 bytes that come with an early eof are written first and
  // then the download fails.
  const Case cases[] = {
      {"overrun", answer(Resp{Resp::Chunk{0, big, true}}), "server overran: chunk 1001 bytes, remaining 1000", 0},
      {"early eof", answer(Resp{Resp::Chunk{0, Bytes(100, 1), true}}),
       "server signaled eof at 100 but expected_size is 1000", 100},
      {"refused", answer(Resp{Resp::Error{"no such binary"}}), "server: no such binary", 0},
      {"manifest", answer(Resp{Resp::Manifest{}}), "unexpected response to GetBinaryRange", 0},
      {"binary", answer(Resp{Resp::Binary{Bytes(1000, 0)}}), "unexpected response to GetBinaryRange", 0},
      {"binary info", answer(Resp{Resp::BinaryInfo{true, 1000}}), "unexpected response to GetBinaryRange", 0},
  };
  for (const auto& c : cases) {
    Harness h(download_bytes(1000));
    const auto d = h.step(c.answer);
    ASSERT_EQ(d.kind, Kind::Fail) << c.name;
    EXPECT_EQ(d.error->full(), c.error) << c.name;
    EXPECT_TRUE(d.close_gracefully) << c.name;
    EXPECT_EQ(h.file.size(), c.written) << c.name;
  }
}

// The fault is local here, so unlike the peer's bad answers above it does not ask for a graceful
// close.
TEST(RangeDownload, AFailedWriteDropsTheConnection) {
  Harness h(download_bytes(1000));
  h.write_fails = true;
  const auto d = h.step(h.good());
  ASSERT_EQ(d.kind, Kind::Fail);
  EXPECT_FALSE(d.close_gracefully);
  EXPECT_EQ(d.error->full(), "write partial: No space left on device");
}

TEST(RangeDownload, ChunksResetTheFailureCount) {
  Harness h(download_bytes(2000));
  // Five failures use up the retries. The chunk that follows clears the count, so five more at
  // offset 1000 are again numbered 1 to 5 and the last chunk still completes the download.
  std::vector<Answer> script(5, timeout);
  script.push_back(h.good(1000, false));
  for (int i = 0; i < 5; ++i) script.push_back(request_error);
  script.push_back(h.good());
  std::vector<RangeDecision> decisions;
  for (const auto& a : script) decisions.push_back(h.step(a));
  EXPECT_TRUE(h.dl->complete());
  EXPECT_EQ(h.file, h.release);
  // Decisions 0 to 4 are the timeouts, 5 is the chunk, and 6 to 10 are the failed requests.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(decisions[i].kind, Kind::Pause);
    EXPECT_EQ(decisions[i].pause, 5s);
    EXPECT_EQ(decisions[i].notes,
              (Notes{{NoteLevel::Warn, "chunk timeout at 0 (retry " + std::to_string(i + 1) + "/5)"}}));
    EXPECT_EQ(decisions[6 + i].notes,
              (Notes{{NoteLevel::Warn,
                      "chunk req at 1000 failed: open_bi: boom (retry " + std::to_string(i + 1) + "/5)"}}));
  }
  EXPECT_EQ(decisions[5].kind, Kind::Ask);
}

TEST(RangeDownload, TheSixthFailureEndsItWithItsOwnKind) {
  struct Case {
    Answer sixth;
    std::string error;
  };
  const Case cases[] = {
      {timeout, "stalled at offset 0: no response in 15s after 5 retries"},
      {request_error, "exceeded 5 retries at offset 0: open_bi: boom"},
      {empty_chunk, "server returned empty chunk at 0"},
      {wrong_offset, "repeated offset mismatch at 0"},
  };
  for (const auto& c : cases) {
    Harness h(download_bytes(1000));
    // Different kinds of failure share one counter, so these five exhaust it together. The sixth
    // failure ends the download, and its kind alone picks the error text.
    const std::vector<Answer> mixed = {wrong_offset, timeout, empty_chunk, request_error, timeout};
    for (const auto& a : mixed) ASSERT_EQ(h.step(a).kind, Kind::Pause);
    const auto d = h.step(c.sixth);
    ASSERT_EQ(d.kind, Kind::Fail) << c.error;
    EXPECT_EQ(d.error->full(), c.error);
    EXPECT_TRUE(d.close_gracefully);
    EXPECT_TRUE(h.file.empty());
  }
}

TEST(RangeDownload, OffsetMismatchWarnsEveryTime) {
  Harness h(download_bytes(1000));
  for (int i = 0; i < 6; ++i) {
    const auto d = h.step(wrong_offset);
    ASSERT_FALSE(d.notes.empty());
    EXPECT_EQ(d.notes.front(), (Note{NoteLevel::Warn, "chunk offset mismatch: asked 0, got 1"}));
    EXPECT_EQ(d.kind, i < 5 ? Kind::Pause : Kind::Fail);
  }
  EXPECT_TRUE(h.file.empty());
}

TEST(RangeDownload, ChokedWaitsWithoutCounting) {
  Harness h(download_bytes(1000));
  // With all five retries spent, one more counted failure would end the download, which makes any
  // counting of a choke visible.
  for (int i = 0; i < 5; ++i) h.step(timeout);
  auto d = h.step(choked(20000));
  EXPECT_EQ(d.kind, Kind::Pause);
  EXPECT_EQ(d.pause, 20000ms);
  EXPECT_EQ(d.notes, (Notes{{NoteLevel::Info, "seeder choked; sleeping 20000ms"}}));
  // The wait the peer asks for is capped at 60 seconds, so 90000 ms becomes 60000.
  d = h.step(choked(90000));
  EXPECT_EQ(d.pause, 60000ms);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(h.step(choked(1)).kind, Kind::Pause);
  EXPECT_EQ(h.dl->failures(), 5u);
  EXPECT_EQ(h.step(timeout).kind, Kind::Fail);
}

TEST(RangeDownload, ResumedBytesCount) {
  Harness h(download_bytes(4000), 1000);
  // Asking for the next request does not advance the download: two calls in a row describe the
  // same range.
  EXPECT_EQ(h.dl->next_request().offset, 1000u);
  EXPECT_EQ(h.dl->next_request().len, 3000u);
  // Progress counts the resumed part: 1000 kept plus 1000 of the 3000 asked is 2000 of 4000, or
  // 0.5.
  h.run({h.good(2000, false), h.good()});
  EXPECT_EQ(h.progress, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(h.dl->digest(), digest_of(h.release));

  // With every byte already present nothing is left to request, and the digest comes from the
  // resumed hash alone.
  Harness whole(download_bytes(4000), 4000);
  EXPECT_TRUE(whole.dl->complete());
  EXPECT_EQ(whole.dl->next_request().len, 0u);
  EXPECT_EQ(whole.dl->digest(), digest_of(whole.release));
}

}  // namespace
}  // namespace talvex::update_client
