/*
 * Loads peer A with chat frames over a raw session and measures what that does to B's ordinary
 * chat with A. The parent runs a span of B's paced messages alone, starts the flooder as a child
 * process, runs a second span beside it and formats both into one report. In the child one
 * coroutine connects and keeps the time, while two detached ones write batches and count
 * acknowledgements, sharing two small heap objects with it. Parent and children exchange lines of
 * words, so the word positions in an answer must match the indexes read here. Times from different
 * processes are subtracted, which needs one clock common to them.
 */
#include "flood.hpp"

#include <sodium.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "percentile.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/net/read_limits.hpp"
#include "talvex/net/session.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/records/keys.hpp"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace talvex::bench {
// Named, so that the unity build keeps its helpers apart from the other files'.
namespace flood_parts {
namespace {

std::vector<std::uint8_t> frame_of(const net::PeerMessage& m) {
  return codec::encode_frame(net::encode_peer_message(m));
}

// Plain fields are enough: the reader that writes them and flood(), which polls them, are spawned
// on one io_context that a single thread runs.
struct FloodCounts {
  std::uint64_t acked = 0;
  std::int64_t last_ack_ns = 0;
  bool stream_ended = false;
};

// Takes the body length from a fixed-size header, reads exactly that many bytes and decodes them.
// Other messages and bodies that do not decode are passed over. A failed read sets stream_ended,
// which lets flood() stop waiting early.
asio::awaitable<void> count_acks(p2p::RecvStream recv, std::shared_ptr<FloodCounts> counts) {
  for (;;) {
    std::array<std::uint8_t, codec::kFrameHeaderSize> header;
    if (!co_await recv.read_exact(header)) break;
    std::vector<std::uint8_t> body(codec::frame_length(header));
    if (!body.empty() && !co_await recv.read_exact(body)) break;
    auto decoded = net::decode_peer_message(body);
    if (decoded && std::holds_alternative<net::msg::Ack>(*decoded)) {
      ++counts->acked;
      counts->last_ack_ns = now_ns();
    }
  }
  counts->stream_ended = true;
}

// Chats whose writes have returned, and word to stop.
struct FloodWrites {
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> stop{false};
};

// Frames of 64 chats per write, each with a fresh id, until told to stop or the stream fails.
asio::awaitable<void> write_chats(p2p::SendStream send, std::shared_ptr<FloodWrites> writes, long bytes) {
  std::uint64_t id = 0;
  // A random start keeps the ids of separate runs apart. The shift leaves it below 2^62, so
  // counting up from it does not wrap within a run.
  randombytes_buf(&id, sizeof id);
  id >>= 2;
  // Lives in the coroutine, so it outlasts a suspended write; clear() keeps its capacity for the
  // next batch.
  std::vector<std::uint8_t> chunk;
  // Looked at between batches only: a write that is already waiting is not cut short by stop.
  while (!writes->stop) {
    chunk.clear();
    for (int i = 0; i < 64; ++i) {
      auto text = "flood " + std::to_string(writes->sent + static_cast<std::uint64_t>(i));
      // Pads or cuts to the exact length: "flood 133" becomes "flood 133f" for 10 bytes and "floo"
      // for 4.
      if (bytes > 0) text.resize(static_cast<std::size_t>(bytes), 'f');
      const auto frame = frame_of(net::msg::Chat{++id, 1, std::move(text), false});
      chunk.insert(chunk.end(), frame.begin(), frame.end());
    }
    if (!co_await send.write_all(chunk)) break;
    // Added after the write returns, so a batch in progress is not counted, and the texts of the
    // next batch number on from here.
    writes->sent += 64;
  }
}

asio::awaitable<void> sleep_for(milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

// Chats for the span, then it waits for the acknowledgements until none has come for a few
// seconds, or for 15 s at most.
asio::awaitable<void> flood(p2p::Endpoint endpoint, records::EndpointId to, long span_s, long bytes) {
  std::optional<p2p::Connection> connection;
  // The pauses alone make up to 20 s (100 times 200 ms), and the time each connect takes comes on
  // top; run_flood waits 60 s for the answer.
  for (int attempt = 0; attempt < 100 && !connection; ++attempt) {
    auto c = co_await endpoint.connect(net::peer_dial_addr(to, {}), net::kPeerAlpn);
    if (c) {
      connection = std::move(*c);
    } else {
      std::fprintf(stderr, "flood: connect: %s\n", c.error().full().c_str());
      co_await sleep_for(milliseconds(200));
    }
  }
  // No "flooding" answer has been given on this path or the error paths below, and run_flood
  // throws when that line does not come.
  if (!connection) {
    std::fprintf(stderr, "flood: no connection to the flooded peer\n");
    co_return;
  }
  auto stream = co_await connection->open_bi();
  if (!stream) {
    std::fprintf(stderr, "flood: open a stream: %s\n", stream.error().full().c_str());
    co_return;
  }
  // Named: the write reads it after the coroutine has suspended.
  const auto hello = frame_of(net::msg::Hello{"Flood", "0.0.0", std::nullopt});
  if (auto wrote = co_await stream->send.write_all(hello); !wrote) {
    std::fprintf(stderr, "flood: write the hello: %s\n", wrote.error().full().c_str());
    co_return;
  }
  // Shared with the reader, which may outlive this coroutine.
  auto counts = std::make_shared<FloodCounts>();
  // The stream is split: this reader takes the receiving half, the writer later the sending half.
  // The hello has to be written before that second move. Reading starts ahead of the chats, so
  // acknowledgements are taken up from the first one.
  asio::co_spawn(co_await asio::this_coro::executor, count_acks(std::move(stream->recv), counts), asio::detached);
  answer("flooding " + std::to_string(now_ns()));

  // The writes go on by themselves: past the budget one waits as long as the other side takes
  // to read a flow-control window's worth, and the span ends on time all the same.
  auto writes = std::make_shared<FloodWrites>();
  asio::co_spawn(co_await asio::this_coro::executor, write_chats(std::move(stream->send), writes, bytes),
                 asio::detached);
  co_await sleep_for(seconds(span_s));
  writes->stop = true;
  // A snapshot: a batch still being written is missing from it, yet its chats may be acknowledged
  // later. With 6400 here the count can reach 6464, which is why the wait below compares with
  // "less than".
  const std::uint64_t sent = writes->sent;
  answer("flood-sent " + std::to_string(sent) + " " + std::to_string(now_ns()));
  // The flooded side works through what it took in; its acknowledgements stop once it is done,
  // or come at its budget's rate: the flood's end waits for them for a while only, and what
  // QUIC still holds then is what a real sender would keep in its outbox.
  constexpr std::int64_t kQuietNs = 5'000'000'000;
  constexpr std::int64_t kAckWaitNs = 15'000'000'000;
  std::uint64_t seen = counts->acked;
  std::int64_t progress_at = now_ns();
  const std::int64_t wait_end = progress_at + kAckWaitNs;
  // Ends at the first of four things: every counted chat acknowledged, the stream ended, 5 s
  // without news, or 15 s in all. News is dated by the poll that sees it: an acknowledgement at
  // 1.1 s is noticed at 1.5 s, and the quiet limit then runs to 6.5 s.
  while (counts->acked < sent && !counts->stream_ended && now_ns() - progress_at < kQuietNs && now_ns() < wait_end) {
    co_await sleep_for(milliseconds(500));
    if (counts->acked != seen) {
      seen = counts->acked;
      progress_at = now_ns();
    }
  }
  answer("flood-acked " + std::to_string(counts->acked) + " " + std::to_string(counts->last_ack_ns));
  connection->close(0, "flood over");
  co_await endpoint.close();
}

// The store file and its write-ahead log.
std::uint64_t store_bytes(const fs::path& store) {
  std::uint64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    // The error_code overload does not throw for a missing file, so an absent log simply adds
    // nothing.
    std::error_code ec;
    const auto size = fs::file_size(store.string() + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

// In units of 10^6 bytes. A store that shrank gives 0; the unsigned subtraction would otherwise
// wrap to a huge number.
double grown_mb(std::uint64_t before, std::uint64_t after) {
  return after > before ? static_cast<double>(after - before) / 1e6 : 0.0;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Index 0 is the answer's own word: in "sent 12 345" index 1 is 12 and index 2 is 345. A missing
// line, too few words or a word that is no number throws, which ends the section.
std::int64_t field(const std::optional<std::string>& line, std::size_t index) {
  if (!line) throw std::runtime_error("a flood answer did not come");
  const auto w = words(*line);
  if (index >= w.size()) throw std::runtime_error("short answer: " + *line);
  return std::stoll(w[index]);
}

// One span of B's messages, one every 250 ms: how long each took from B's send to its row on A.
struct Span {
  // Holds only the rows that came in time, so it can be shorter than `sent`; the difference is the
  // messages not shown.
  std::vector<double> latency_ms;
  long sent = 0;
  double stall_ms = 0;
  double store_mb = 0;
  long rss_kib = 0;
};

constexpr milliseconds kChatEvery(250);

// B's sends during `span_s`, numbered from `seq` on; A's rows are collected for up to 10 s after.
Span chat_span(ChildProcess& a, ChildProcess& b, const fs::path& store, long& seq, long span_s) {
  // All sends come first and the rows are read afterwards, so A's answers have to be kept until
  // expect asks for them. Each carries its own time, so reading it late does not change its
  // latency.
  Span out;
  const auto size_before = store_bytes(store);
  // The reset is confirmed before the first send, so the stall read at the end belongs to this
  // span alone.
  a.write_line("stall-reset");
  a.expect("stall-reset", seconds(10));
  std::map<long, std::int64_t> sent_at;
  const auto end = std::chrono::steady_clock::now() + seconds(span_s);
  auto next = std::chrono::steady_clock::now();
  while (next < end) {
    // Sends keep to a fixed grid: if one answer takes 700 ms, the sends due at 250 and 500 ms
    // follow at once. A 30 s span therefore has 120 sends, the last due at 29.75 s, unless answers
    // lag at its end.
    std::this_thread::sleep_until(next);
    b.write_line("send " + std::to_string(seq));
    const auto sent = b.expect("sent", seconds(10));
    sent_at[field(sent, 1)] = field(sent, 2);
    ++seq;
    next += kChatEvery;
  }
  out.sent = static_cast<long>(sent_at.size());
  // One deadline for all the rows together; each wait gets only what is left of it.
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  std::size_t shown = 0;
  while (shown < sent_at.size()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto row = a.expect("row", left);
    if (!row) break;
    auto it = sent_at.find(field(row, 1));
    // Skips rows that are not from this span, such as a late one from the span before, and rows
    // already counted, whose send time was set to 0.
    if (it == sent_at.end() || it->second == 0) continue;
    out.latency_ms.push_back(static_cast<double>(field(row, 2) - it->second) / 1e6);
    it->second = 0;
    ++shown;
  }
  a.write_line("stall");
  out.stall_ms = static_cast<double>(field(a.expect("stall", seconds(30)), 1)) / 1e6;
  out.store_mb = grown_mb(size_before, store_bytes(store));
  out.rss_kib = memory_of(a.pid()).rss_kib;
  return out;
}

// One call adds at most 511 characters and snprintf cuts the rest, so long passages need several
// calls. The arguments go to C varargs: pass c_str(), not a std::string.
template <class... Args>
void appendf(std::string& out, const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  out += line;
}

void print_span(std::string& out, const char* name, const Span& s) {
  appendf(out, "  %-6s B's %ld messages to their rows on A: %zu shown within 10 s, p50 %.1f ms, max %.1f ms;"
              " A's worst UI stall %.1f ms; A's store +%.1f MB, RSS %.1f MB\n",
              name, s.sent, s.latency_ms.size(), percentile(s.latency_ms, 50), percentile(s.latency_ms, 100),
              s.stall_ms, s.store_mb, static_cast<double>(s.rss_kib) / 1024.0);
}

}  // namespace
}  // namespace flood_parts

using namespace flood_parts;

int run_flooder(int argc, char** argv) {
  std::string seed_hex;
  std::optional<records::EndpointId> to;
  long span_s = 5;
  long bytes = 0;
  // Name and value pairs start after the program and the "flood" word. A last name without a value
  // is ignored, as is an unknown pair.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bytes") == 0) bytes = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed_hex = argv[i + 1];
    if (std::strcmp(argv[i], "--to") == 0) to = records::parse_endpoint_id(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) span_s = std::atol(argv[i + 1]);
  }
  auto seed = codec::hex_decode(seed_hex);
  // The length is checked before the seed is copied into the key. sodium_init returns 1 when it
  // has already run, so only a negative result is a failure.
  if (!to || !seed || seed->size() != 32 || sodium_init() < 0) {
    std::fprintf(stderr, "flood: --seed <64 hex digits> --to <endpoint id> --seconds N\n");
    return 2;
  }
  asio::io_context io;
  auto options = net::endpoint_options();
  p2p::SecretKey key;
  std::copy(seed->begin(), seed->end(), key.begin());
  options.secret_key = key;
  // Nothing here accepts a connection, and the dial names its protocol itself. Port 0 below lets
  // the system choose a free one.
  options.alpns.clear();
  options.bind_addrs = {{asio::ip::address_v4::loopback(), 0}};
  auto endpoint = p2p::Endpoint::bind(io.get_executor(), std::move(options));
  if (!endpoint) {
    std::fprintf(stderr, "flood: bind: %s\n", endpoint.error().full().c_str());
    return 1;
  }
  // The endpoint's waits do not count as work of the context: the flood's end ends the run.
  auto work = asio::make_work_guard(io);
  // Runs after a normal end and after an exception alike; without the reset io.run() would not
  // return.
  asio::co_spawn(io, flood(*endpoint, *to, span_s, bytes), [&work](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "flood: %s\n", e.what());
      }
    }
    work.reset();
  });
  io.run();
  return 0;
}

std::string run_flood(const FloodSetup& setup, ChildProcess& a, ChildProcess& b, long first_seq) {
  b.write_line("open");
  b.expect("opened", seconds(10));
  long seq = first_seq;
  // Moves seq on, so the second span continues the numbering: from 1010, two spans of 120 sends
  // end at 1250.
  const Span quiet = chat_span(a, b, setup.a_store, seq, setup.seconds);

  a.write_line("stats");
  const auto rows_before = field(a.expect("stats", seconds(60)), 3);
  ChildProcess flooder({setup.self.string(), "flood", "--seed", setup.flooder.seed_hex, "--to",
                        records::endpoint_id_hex(setup.a_id), "--seconds", std::to_string(setup.seconds), "--bytes",
                        std::to_string(setup.bytes)},
                       setup.env, setup.log_dir / "flooder.log");
  const auto flooding = flooder.expect("flooding", seconds(60));
  if (!flooding) throw std::runtime_error("the flooder did not connect; its log: " + (setup.log_dir / "flooder.log").string());
  // Size and clock start together and are read again after the flooder's exit, so the rate covers
  // the wait for acknowledgements too.
  const auto growth_from = store_bytes(setup.a_store);
  const auto growth_start = std::chrono::steady_clock::now();
  const Span flooded = chat_span(a, b, setup.a_store, seq, setup.seconds);
  const auto flood_sent = flooder.expect("flood-sent", seconds(120));
  const auto acked = flooder.expect("flood-acked", seconds(180));
  // Asked after "flood-acked", so rows stored during that wait are counted.
  a.write_line("stats");
  const auto rows_after = field(a.expect("stats", seconds(60)), 3);
  flooder.wait_exit(seconds(10));

  const double grown = grown_mb(growth_from, store_bytes(setup.a_store));
  // Hides std::chrono::seconds for the rest of the function; timeouts written as seconds(10) have
  // to stand above.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - growth_start).count();
  const net::ReadBudget budget;
  // Encoded through the same frame_of as the flood's chats. For short texts a six-digit number
  // stands for them all.
  const double frame_bytes = static_cast<double>(
      frame_of(net::msg::Chat{1u << 30, 1, setup.bytes > 0 ? std::string(static_cast<std::size_t>(setup.bytes), 'f')
                                                            : std::string("flood 100000"), false}).size());
  // The tighter limit decides. With made-up figures, 100 frames plus 45 s at 10 a second give 550,
  // while 8,250,000 bytes at 16,500 a frame give 500, so 500 is the result.
  const double allowed_frames = std::min(budget.burst_frames + seconds * budget.frames_per_second,
                                         (budget.burst_bytes + seconds * budget.bytes_per_second) / frame_bytes);
  std::string out;
  appendf(out, "A friend's chat flood: a raw session writes Chat frames of %.0f bytes to A as fast as QUIC takes them\n"
              "for %ld s, while B sends A a message every %lld ms (A has B's chat open); beside the same span without it\n"
              "(the stall: A's UI thread's worst lateness over the whole span):\n",
              frame_bytes, setup.seconds, static_cast<long long>(kChatEvery.count()));
  print_span(out, "quiet", quiet);
  print_span(out, "flood", flooded);
  appendf(out, "  the flood: %lld frames written in its span, %lld acknowledged by A within 15 s of its end, %lld rows\n"
              "  stored on A (B's included); A's store +%.1f MB from the flood's start until then, %.1f MB/s over the %.0f s\n",
              static_cast<long long>(field(flood_sent, 1)), static_cast<long long>(field(acked, 1)),
              static_cast<long long>(rows_after - rows_before), grown, grown / seconds, seconds);
  appendf(out, "  the budget: a burst of %.0f frames or %.0f MiB, then %.0f frames/s and %.1f MiB/s; it lets the flood\n"
              "  in %.0f s at most %.0f frames, %.1f MB of frames (%.1f MB/s)\n",
              budget.burst_frames, budget.burst_bytes / (1 << 20), budget.frames_per_second,
              budget.bytes_per_second / (1 << 20), seconds, allowed_frames, allowed_frames * frame_bytes / 1e6,
              allowed_frames * frame_bytes / 1e6 / seconds);
  // Judged only for a flood at least as large and as long as the target names. The limit is
  // 536,870,912 bytes, so growth of 536.8 MB meets it and 536.9 MB does not.
  if (setup.bytes >= 16384 && setup.seconds >= 30) {
    appendf(out, "  target: the store grows by at most 512 MiB in a 30 s flood of 16 KB messages, %s\n",
            grown * 1e6 <= 512.0 * (1 << 20) ? "meets the target" : "MISSES the target");
  }
  const double worst_latency = percentile(flooded.latency_ms, 100);
  // A message that was not shown has no latency and cannot raise the maximum, so the counts must
  // agree as well: 119 shown of 120 misses the target however fast they were.
  const bool all_shown = flooded.latency_ms.size() == static_cast<std::size_t>(flooded.sent);
  appendf(out, "  targets: A's worst stall under the flood two frames (33 ms) on an idle machine, %s;"
              " B's messages within 1000 ms, %s\n",
              flooded.stall_ms < 33.4 ? "meets the target" : "MISSES the target",
              all_shown && worst_latency < 1000 ? "meets the target" : "MISSES the target");
  return out;
}

}  // namespace talvex::bench
