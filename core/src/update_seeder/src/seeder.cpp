/*
 * Loads a signed manifest and the executable it describes, then answers peers' requests for
 * either. run_update_seeder loads the state once and starts one serve_update_stream per
 * connection, which starts one serve_one per stream; that reads a framed request, builds the
 * answer and writes it under a time limit. Copies of SeederState share the executable, the
 * envelope and the semaphores through pointers, so the transfer limit spans all connections.
 * Stream slots travel as Permits and go back when their holder is destroyed, whichever way a
 * stream ends.
 */
#include "talvex/update_seeder/seeder.hpp"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "talvex/codec/frame.hpp"
#include "talvex/log.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/run_on.hpp"
#include "mapped_file.hpp"

namespace talvex::update_seeder {
namespace {

using Req = update::UpdateRequest;
using Resp = update::UpdateResponse;
using update_client::Permit;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("talvex_core::update_seeder");
  return l;
}

// Takes the whole file into memory, which suits the manifest; the executable goes through
// MappedFile instead.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error(std::strerror(errno)));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(Error("read failed"));
  return bytes;
}

// In slices whose pages go back once hashed, so that loading never holds the whole file.
update::Sha256 sha256_of(const MappedFile& file) {
  constexpr std::size_t kSlice = std::size_t{8} << 20;
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  const auto bytes = file.bytes();
  // A 20 MiB file is hashed as 8, 8 and 4 MiB. Slices start at multiples of 8 MiB from the
  // page-aligned mapping, so releasing one does not touch pages of the next.
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    const auto slice = bytes.subspan(at, std::min(kSlice, bytes.size() - at));
    crypto_hash_sha256_update(&hash, slice.data(), slice.size());
    file.release(slice);
  }
  update::Sha256 digest{};
  crypto_hash_sha256_final(&hash, digest.data());
  return digest;
}

// For small answers: the complete encoding goes into the head, leaving data and tail empty.
SeederAnswer whole(const Resp& response) { return {update::encode_update_response(response), {}, {}}; }

SeederAnswer refuse(std::string text) { return whole(Resp{Resp::Error{std::move(text)}}); }

// Binary and Chunk: the byte sequence's length in the head, the bytes from the shared copy.
SeederAnswer with_data(std::uint32_t index, const std::uint64_t* offset, std::span<const std::uint8_t> data,
                       const bool* eof) {
  // Written by hand so that the executable's bytes need not be copied into a Resp. Field order
  // must match what decode_update_response reads: variant, offset (Chunk only), byte count, the
  // bytes, then eof (Chunk only). A null pointer leaves its field out.
  codec::Writer head;
  head.variant(index);
  if (offset != nullptr) head.u64(*offset);
  head.count(data.size());
  codec::Writer tail;
  if (eof != nullptr) tail.boolean(*eof);
  return {std::move(head).take(), data, std::move(tail).take()};
}

// Positions of Binary and Chunk among the response variants on the wire; Manifest is 0. They must
// change together with the protocol's variant order, since with_data bypasses
// encode_update_response.
constexpr std::uint32_t kBinaryIndex = 1;
constexpr std::uint32_t kChunkIndex = 2;

std::string peer_text(const p2p::EndpointId& id) { return records::endpoint_id_hex(id); }

// Whoever dials may cause these lines as often as it likes: they are limited per kind and peer.
template <class... Args>
void peer_line(const p2p::EndpointId& remote, std::string_view kind, spdlog::format_string_t<Args...> format,
               Args&&... args) {
  // The limit is keyed by `kind` and peer, so `kind` has to stay a fixed text; lengths, delays and
  // error details belong in the format arguments.
  log::limited(logger(), spdlog::level::debug, kind, peer_text(remote), format, std::forward<Args>(args)...);
}

// The frame header and the answer's head, for one write.
codec::Bytes frame_start(const SeederAnswer& answer) {
  // The header counts head, data and tail together, so the separate writes that follow arrive as
  // one frame.
  const auto header = codec::frame_header(answer.size());
  codec::Bytes out(header.size() + answer.head.size());
  std::memcpy(out.data(), header.data(), header.size());
  if (!answer.head.empty()) std::memcpy(out.data() + header.size(), answer.head.data(), answer.head.size());
  return out;
}

// `keep_alive` owns the bytes that answer.data points into.
asio::awaitable<Result<void>> write_answer(p2p::SendStream send, SeederAnswer answer, p2p::EndpointId remote,
                                           [[maybe_unused]] SeederState keep_alive) {
  const codec::Bytes first = frame_start(answer);
  if (auto w = co_await send.write_all(first); !w) co_return w;
  if (!answer.data.empty()) {
    if (auto w = co_await send.write_all(answer.data); !w) co_return w;
  }
  if (!answer.tail.empty()) {
    if (auto w = co_await send.write_all(answer.tail); !w) co_return w;
  }
  // Failures from here on are logged and still count as a written answer; only a failed write_all
  // is returned to the caller.
  if (auto finished = co_await send.finish(); !finished) {
    peer_line(remote, "seeder answer: finish", "seeder answer: finish: {}", finished.error().full());
  }
  // The peer has it all, or has stopped the stream: either ends this answer.
  if (auto stopped = co_await send.stopped(); !stopped) {
    peer_line(remote, "seeder answer", "seeder answer: {}", stopped.error().full());
  }
  co_return Result<void>{};
}

std::uint32_t choke_delay(const SeederLimits& limits) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // The distribution includes both ends, hence the -1: the default limits give 15000 to 44999 ms.
  // choke_min must be below choke_max, or the bounds would be reversed.
  std::uniform_int_distribution<std::int64_t> pick(limits.choke_min.count(), limits.choke_max.count() - 1);
  return static_cast<std::uint32_t>(pick(rng));
}

// `slot` and `peer_slot`: this connection's stream slot and the peer's, given back when the
// stream is done.
asio::awaitable<void> serve_one(p2p::Connection connection, p2p::EndpointId remote, p2p::BiStream stream,
                                SeederState state, SeederLimits limits, [[maybe_unused]] Permit slot,
                                [[maybe_unused]] Permit peer_slot) {
  std::array<std::uint8_t, codec::kFrameHeaderSize> length_bytes{};
  if (auto r = co_await stream.recv.read_exact(length_bytes); !r) {
    peer_line(remote, "seeder conn error", "seeder conn error: {}", r.error().full());
    co_return;
  }
  const std::uint32_t length = codec::frame_length(length_bytes);
  // Checked before the body is allocated, because the 32-bit length comes from the peer. Exactly
  // 1024 bytes still pass; 1025 stop the receiving side and reset the sending side without an
  // answer.
  if (length > kMaxRequestLen) {
    peer_line(remote, "seeder conn error: seeder: oversized request from",
              "seeder conn error: seeder: oversized request from {}: {}", peer_text(remote), length);
    stream.recv.stop(0);
    stream.send.reset(0);
    co_return;
  }
  std::vector<std::uint8_t> body(length, 0);
  if (auto r = co_await stream.recv.read_exact(body); !r) {
    peer_line(remote, "seeder conn error", "seeder conn error: {}", r.error().full());
    co_return;
  }
  auto request = update::decode_update_request(body);
  if (!request) {
    peer_line(remote, "seeder conn error: seeder: decode request", "seeder conn error: seeder: decode request: {}",
              codec::describe(request.error()));
    stream.send.reset(0);
    co_return;
  }

  SeederAnswer answer;
  // try_acquire does not wait: with no permit free the peer is told at once to come back later.
  // The Permit below takes over the permit acquired here and returns it at the end of the block.
  if (state.transfers->try_acquire()) {
    // Held only while the answer is built: a peer that never reads must not keep it.
    Permit transfer(state.transfers);
    answer = answer_update_request(*request, state);
  } else {
    const std::uint32_t delay = choke_delay(limits);
    peer_line(remote, "seeder: choking", "seeder: choking {}, retry_after_ms={}", peer_text(remote), delay);
    answer = whole(Resp{Resp::Choked{delay}});
  }
  // Two results are nested: the outer one fails when the time limit runs out, the inner one is
  // write_answer's own. The stream slots stay taken throughout, so slow readers use up their own
  // slots and not the transfer permit.
  auto written = co_await update_client::within(write_answer(stream.send, std::move(answer), remote, state),
                                                limits.transfer_limit);
  if (!written) {
    // Closing is what ends the stalled write; the stream slots go back with it.
    peer_line(remote, "seeder conn error: did not take its answer in time",
              "seeder conn error: {} did not take its answer in time", peer_text(remote));
    connection.close(0, "answer not taken in time");
    co_return;
  }
  if (!*written) peer_line(remote, "seeder conn error", "seeder conn error: {}", written->error().full());
}

}  // namespace

std::shared_ptr<update_client::AsyncSemaphore> PeerStreams::of(const p2p::EndpointId& peer, std::size_t permits) {
  // Connections of one peer run on different strands and may get here at the same time; the lock
  // makes them agree on a single semaphore.
  std::lock_guard lock(mutex_);
  // The map holds weak pointers, so an entry expires once no connection or stream of that peer
  // holds the semaphore. Sweeping here keeps departed peers from piling up.
  std::erase_if(slots_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = slots_[peer];
  // A peer without a live entry gets an empty weak pointer from the lookup above, so lock() yields
  // null and a new semaphore is made. `permits` counts only then; a live semaphore keeps the
  // number it was created with.
  auto taken = slot.lock();
  if (!taken) {
    taken = std::make_shared<update_client::AsyncSemaphore>(permits);
    slot = taken;
  }
  return taken;
}

SeederState make_seeder_state(std::string version, update::ManifestEnvelope envelope,
                              std::vector<std::uint8_t> executable, const update::Sha256& sha256,
                              const SeederLimits& limits) {
  SeederState s;
  s.version = std::move(version);
  s.envelope = std::make_shared<const update::ManifestEnvelope>(std::move(envelope));
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(executable));
  // The span points into the vector on the heap, so moving the shared pointer into
  // executable_owner leaves it valid.
  s.executable = *held;
  s.executable_owner = std::move(held);
  s.sha256 = sha256;
  s.transfers = std::make_shared<update_client::AsyncSemaphore>(limits.transfers);
  return s;
}

Result<SeederState> load_seeder_manifest(const std::filesystem::path& exe, const std::filesystem::path& manifest) {
  auto manifest_bytes = read_file(manifest);
  if (!manifest_bytes) return fail(std::move(manifest_bytes).error().context("read seeder manifest " + manifest.string()));
  auto envelope = update::decode_manifest_envelope(*manifest_bytes);
  if (!envelope) {
    return fail(codec::as_error(envelope.error()).context("decode seeder manifest"));
  }
  // The signatures are checked before anything in the body is used; the digest compared below
  // comes from this verified body.
  auto body = update::verify_manifest(*envelope);
  if (!body) return fail(std::move(body).error().context("seeder manifest signature invalid"));
  auto binary = MappedFile::open(exe);
  if (!binary) return fail(std::move(binary).error().context("read seeder binary " + exe.string()));
  const auto digest = sha256_of(**binary);
  if (digest != body->sha256) return fail("seeder binary sha256 doesn't match manifest — wrong file?");
  SeederState s;
  s.version = body->version;
  s.envelope = std::make_shared<const update::ManifestEnvelope>(std::move(envelope).value());
  // The view is taken before the owner is moved out of `binary`; afterwards that pointer would be
  // empty.
  s.executable = (*binary)->bytes();
  s.executable_owner = std::move(binary).value();
  s.sha256 = digest;
  // Sized by the default limits, since none are passed in; run_update_seeder replaces it with one
  // sized by its own.
  s.transfers = std::make_shared<update_client::AsyncSemaphore>(SeederLimits{}.transfers);
  return s;
}

SeederAnswer answer_update_request(const update::UpdateRequest& request, const SeederState& state) {
  const auto bytes = state.executable;
  if (std::holds_alternative<Req::GetManifest>(request.value)) {
    // Encodes the shared envelope directly behind variant 0 (Manifest), without copying it into a
    // Resp first.
    codec::Writer out;
    out.variant(0);
    update::encode_manifest_envelope(*state.envelope, out);
    return {std::move(out).take(), {}, {}};
  }
  if (const auto* have = std::get_if<Req::HaveBinary>(&request.value)) {
    const bool present = have->sha256 == state.sha256;
    return whole(Resp{Resp::BinaryInfo{present, present ? bytes.size() : 0}});
  }
  if (const auto* get = std::get_if<Req::GetBinary>(&request.value)) {
    if (get->sha256 != state.sha256) return refuse("no such binary");
    // Beyond 200 MiB a peer has to fetch the executable in ranges, which have no limit on the
    // total size.
    if (bytes.size() > kMaxWholeBinary) {
      return refuse("binary too big to serve in one shot (" + std::to_string(bytes.size()) + " > " +
                    std::to_string(kMaxWholeBinary) + " bytes)");
    }
    return with_data(kBinaryIndex, nullptr, bytes, nullptr);
  }
  const auto& range = std::get<Req::GetBinaryRange>(request.value);
  if (range.sha256 != state.sha256) return refuse("no such binary");
  // The digest is compared first, so a request for another binary gets "no such binary" even when
  // its length is over the cap.
  if (range.len > kMaxRangeLen) {
    return refuse("requested range len " + std::to_string(range.len) + " exceeds cap " + std::to_string(kMaxRangeLen));
  }
  // An offset equal to the size is allowed and gives an empty chunk with eof set. This check and
  // the length cap also keep offset + len below from overflowing.
  if (range.offset > bytes.size()) return refuse("offset past end of binary");
  // For 1500000 bytes, offset 1499990 and len 1048576, the end is cut to 1500000: ten bytes are
  // sent and eof is true. With offset 0 the end is 1048576 and eof is false.
  const std::uint64_t end = std::min<std::uint64_t>(range.offset + range.len, bytes.size());
  const bool eof = range.offset + range.len >= bytes.size();
  const std::span<const std::uint8_t> data(bytes.data() + range.offset, static_cast<std::size_t>(end - range.offset));
  return with_data(kChunkIndex, &range.offset, data, &eof);
}

asio::awaitable<void> serve_update_stream(p2p::Connection connection, p2p::EndpointId remote, SeederState state,
                                          SeederLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  auto slots = std::make_shared<update_client::AsyncSemaphore>(limits.streams_per_connection);
  // More connections do not give one peer more streams.
  auto peer_slots = state.peer_streams->of(remote, limits.streams_per_peer);
  for (;;) {
    // Both slots are taken before accepting, so a stream over the limit stays unaccepted. The
    // connection's own slot comes first: a connection already at its limit then waits without
    // holding a slot that the peer's other connections could use.
    co_await slots->acquire();
    Permit slot(slots);
    co_await peer_slots->acquire();
    Permit peer_slot(peer_slots);
    auto stream = co_await connection.accept_bi();
    if (!stream) {
      // Ends the loop for this connection. Streams already started hold their own copies of the
      // state and run on.
      peer_line(remote, "seeder conn error", "seeder conn error: {}", stream.error().full());
      co_return;
    }
    // Each stream on a strand of its own: its time limit and its writes stay together.
    asio::co_spawn(asio::make_strand(executor),
                   serve_one(connection, remote, std::move(stream).value(), state, limits, std::move(slot),
                             std::move(peer_slot)),
                   asio::detached);
  }
}

asio::awaitable<void> run_update_seeder(net::Receiver<net::SeederConnection> connections,
                                        std::filesystem::path exe, std::filesystem::path manifest,
                                        asio::any_io_executor slow, SeederLimits limits) {
  // Captures the paths by value, because the work runs on another executor.
  auto load = [exe, manifest] { return load_seeder_manifest(exe, manifest); };
  auto loaded = co_await run_on(slow, std::move(load));
  if (!loaded) {
    log::get("talvex_core")->warn("update seeder exited: {}", loaded.error().full());
    co_return;
  }
  SeederState state = std::move(loaded).value();
  // Replaced before any connection copies the state, so that all of them share this one semaphore.
  state.transfers = std::make_shared<update_client::AsyncSemaphore>(limits.transfers);
  logger()->info("update seeder ready (in-process): serving v{} ({} bytes)", state.version, state.executable.size());
  auto executor = co_await asio::this_coro::executor;
  while (auto incoming = co_await connections.recv()) {
    asio::co_spawn(asio::make_strand(executor),
                   serve_update_stream(std::move(incoming->connection), incoming->remote, state, limits),
                   asio::detached);
  }
  logger()->info("update seeder stopped (in-process channel closed)");
}

}  // namespace talvex::update_seeder
