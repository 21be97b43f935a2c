// talvex-release-peer: a release peer for tests and local runs. Serves a manifest signed with
// the public test release keys for one binary, and the binary by range, on "talvex-update/0";
// every stream of a connection gets an answer. Knobs make it misbehave in the ways clients
// must survive. With --no-release it offers nothing and signs nothing: the peer ./run.sh
// starts, which a program trusting only the real release keys can ask.
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "peer_start.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/try.hpp"
#include "talvex/update/protocol.hpp"
#include "talvex/update/target.hpp"
#include "talvex/update/testing/test_signer.hpp"
#include "talvex/update_seeder/seeder.hpp"

namespace {

using namespace talvex;
using Resp = update::UpdateResponse;
using Req = update::UpdateRequest;

constexpr const char* kProgram = "talvex-release-peer";
constexpr const char* kUsage =
    "usage: talvex-release-peer (--key HEX | --key-file PATH) (--binary PATH --version TEXT | --no-release)\n"
    "  [--listen HOST:PORT] [--relay URL] [--seq N] [--channel NAME] [--triple TEXT] [--built-at UNIX]\n"
    "  faults: [--expired] [--single-signature] [--tamper] [--choke MS] [--short-chunk BYTES]\n"
    "          [--overrun] [--early-eof] [--close-after-ranges N] [--mute-after-requests N]\n";

// What the command line asked for. After parse succeeds the key is set, and there is either a
// binary with a version or no_release. An empty optional means that the fault is off, so 0 is a
// real setting: --close-after-ranges 0 closes the connection at the first range request.
struct Options {
  testing::PeerOptions endpoint;
  std::string binary;
  std::string version;
  bool no_release = false;
  std::uint64_t seq = 1;
  std::string channel = "stable";
  std::string triple{update::kOwnTargetTriple};
  std::optional<std::int64_t> built_at;
  bool expired = false;
  bool single_signature = false;
  bool tamper = false;
  std::optional<std::uint32_t> choke_ms;
  std::optional<std::uint32_t> short_chunk;
  bool overrun = false;
  bool early_eof = false;
  std::optional<std::uint32_t> close_after_ranges;
  // Answers this many requests, then holds every later one unanswered on a live connection.
  std::optional<std::uint32_t> mute_after_requests;
};

// Flags without a value are handled first and continue; what remains takes the next argument as
// its value, even one that starts with dashes. A repeated option overwrites the earlier value.
Result<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-release") {
      o.no_release = true;
      continue;
    }
    if (arg == "--expired") {
      o.expired = true;
      continue;
    }
    if (arg == "--single-signature") {
      o.single_signature = true;
      continue;
    }
    if (arg == "--tamper") {
      o.tamper = true;
      continue;
    }
    if (arg == "--overrun") {
      o.overrun = true;
      continue;
    }
    if (arg == "--early-eof") {
      o.early_eof = true;
      continue;
    }
    // Comes before the names are looked at, so an unknown option in last place is reported as
    // missing its value.
    if (i + 1 >= argc) return fail("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--binary") {
      o.binary = value;
    } else if (arg == "--version") {
      o.version = value;
    } else if (arg == "--channel") {
      o.channel = value;
    } else if (arg == "--triple") {
      o.triple = value;
    } else if (arg == "--seq" || arg == "--built-at" || arg == "--choke" || arg == "--short-chunk" ||
               arg == "--close-after-ranges" || arg == "--mute-after-requests") {
      std::int64_t n = 0;
      // std::stoll throws both for text that is no number and for one out of range; the two get
      // the same message.
      try {
        n = std::stoll(value);
      } catch (...) {
        return fail(arg + " takes a number");
      }
      // A build time may lie before 1970, so it alone may be negative.
      if (n < 0 && arg != "--built-at") return fail(arg + " takes a number of at least 0");
      if (arg == "--seq") o.seq = static_cast<std::uint64_t>(n);
      if (arg == "--built-at") o.built_at = n;
      if (arg == "--choke") o.choke_ms = static_cast<std::uint32_t>(n);
      if (arg == "--short-chunk") o.short_chunk = static_cast<std::uint32_t>(n);
      if (arg == "--close-after-ranges") o.close_after_ranges = static_cast<std::uint32_t>(n);
      if (arg == "--mute-after-requests") o.mute_after_requests = static_cast<std::uint32_t>(n);
    } else {
      // Names not handled above go to the option parser shared by the test peers; false means that
      // it does not know the name either.
      TALVEX_TRY(const bool taken, testing::take_peer_option(o.endpoint, arg, value));
      if (!taken) return fail("unknown option " + arg);
    }
  }
  // The checks across options wait until the loop is done, since options may come in any order.
  if (!o.endpoint.key) return fail("give the secret key with --key HEX or --key-file PATH");
  if (o.no_release) {
    if (!o.binary.empty() || !o.version.empty()) return fail("--no-release serves no --binary or --version");
  } else if (o.binary.empty() || o.version.empty()) {
    return fail("give --binary and --version, or --no-release");
  }
  return o;
}

// Shared by the coroutines of all connections. main fills options and state before serving starts.
// The counters are atomic and run for the whole process, so a client that reconnects does not
// reset a fault.
struct Peer {
  Options options;
  update_seeder::SeederState state;
  std::atomic<std::uint32_t> ranges_served{0};
  std::atomic<bool> closed_once{false};
  std::atomic<std::uint32_t> requests_seen{0};
};

// A peer with no release: the manifest request gets the refusal clients take for "nothing
// newer", the others what a seeder says of a binary it does not hold.
Resp no_release_answer(const Req& request) {
  if (std::holds_alternative<Req::GetManifest>(request.value)) {
    return Resp{Resp::Error{std::string(update::kNoReleaseRefusal)}};
  }
  if (std::holds_alternative<Req::HaveBinary>(request.value)) return Resp{Resp::BinaryInfo{false, 0}};
  return Resp{Resp::Error{"no such binary"}};
}

// The seeder's answer, then the fault knobs applied to it.
Resp answer(Peer& peer, const Req& request) {
  if (peer.options.no_release) return no_release_answer(request);
  // The seeder returns its answer in three pieces. They are joined into one encoded message and
  // decoded again, so that the faults below can change typed fields.
  const auto a = update_seeder::answer_update_request(request, peer.state);
  std::vector<std::uint8_t> encoded(a.head);
  encoded.insert(encoded.end(), a.data.begin(), a.data.end());
  encoded.insert(encoded.end(), a.tail.begin(), a.tail.end());
  Resp response = update::decode_update_response(encoded).value();
  const auto& o = peer.options;
  // Replaces any answer, the manifest included, and so takes precedence over the chunk faults
  // below.
  if (o.choke_ms) return Resp{Resp::Choked{*o.choke_ms}};
  auto* chunk = std::get_if<Resp::Chunk>(&response.value);
  if (chunk == nullptr) return response;
  const auto bytes = peer.state.executable;
  // The end mark is worked out again, so a shortened chunk stays truthful. With 100 bytes and a
  // limit of 40, offset 0 gives 40 bytes and no eof, while offset 60 gives the last 40 with eof.
  if (o.short_chunk && chunk->data.size() > *o.short_chunk) {
    chunk->data.resize(*o.short_chunk);
    chunk->eof = chunk->offset + chunk->data.size() >= bytes.size();
  }
  // Uses the size after shortening: a chunk that reaches the end gets one byte more than the
  // binary has.
  if (o.overrun && chunk->offset + chunk->data.size() >= bytes.size()) chunk->data.push_back(0);
  // Must follow the shortening, which would otherwise overwrite the false end mark.
  if (o.early_eof) chunk->eof = true;
  return response;
}

// Handles one request on one stream: header, body, answer, finish. The parameters are held by
// value because the coroutine runs detached and outlives the loop that started it.
asio::awaitable<void> serve_stream(std::shared_ptr<Peer> peer, p2p::Connection connection, p2p::BiStream stream) {
  std::array<std::uint8_t, codec::kFrameHeaderSize> header{};
  if (!co_await stream.recv.read_exact(header)) co_return;
  const auto length = codec::frame_length(header);
  // The length comes from the client, so it is bounded before a buffer of that size is allocated.
  if (length > update_seeder::kMaxRequestLen) co_return;
  std::vector<std::uint8_t> body(length, 0);
  if (!co_await stream.recv.read_exact(body)) co_return;
  auto request = update::decode_update_request(body);
  if (!request) co_return;
  // The count is compared before it goes up: with N = 2 the values 0 and 1 are answered and 2 is
  // held. Requests of all kinds count, over all connections.
  if (peer->options.mute_after_requests && peer->requests_seen++ >= *peer->options.mute_after_requests) {
    // The stream stays open, unanswered, until the client gives up on it.
    (void)co_await stream.send.stopped();
    co_return;
  }
  // With N = 1 the first range is answered and the second closes the connection. The exchange
  // stands last so that the one closing is used up only when the other conditions hold; later
  // range requests are served, which lets a client resume.
  if (std::holds_alternative<Req::GetBinaryRange>(request->value) && peer->options.close_after_ranges &&
      peer->ranges_served.load() >= *peer->options.close_after_ranges && !peer->closed_once.exchange(true)) {
    connection.close(0, "release peer interrupted");
    co_return;
  }
  const auto response = answer(*peer, *request);
  // Counts chunks alone, and before the write, so a chunk that fails to arrive counts too.
  if (std::holds_alternative<Resp::Chunk>(response.value)) ++peer->ranges_served;
  const auto frame = codec::encode_frame(update::encode_update_response(response));
  if (!co_await stream.send.write_all(frame)) co_return;
  if (!co_await stream.send.finish()) co_return;
  // Keeps the stream until the client has it all; a stopped stream ends it as well.
  (void)co_await stream.send.stopped();
}

// Each stream gets its own coroutine, so one that is muted or slow does not hold up the others.
// The loop ends when no further stream can be accepted.
asio::awaitable<void> serve_connection(std::shared_ptr<Peer> peer, p2p::Incoming incoming) {
  auto connection = co_await incoming.connection();
  if (!connection) co_return;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto stream = co_await connection->accept_bi();
    if (!stream) co_return;
    asio::co_spawn(executor, serve_stream(peer, *connection, std::move(stream).value()), asio::detached);
  }
}

// Connections are set up in their own coroutines, so a slow handshake does not block the next
// accept.
asio::awaitable<void> serve(std::shared_ptr<Peer> peer, p2p::Endpoint endpoint) {
  auto executor = co_await asio::this_coro::executor;
  while (auto incoming = co_await endpoint.accept()) {
    asio::co_spawn(executor, serve_connection(peer, std::move(*incoming)), asio::detached);
  }
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The release this peer serves: the binary and a manifest signed with the test keys.
Result<void> load_release(Peer& peer) {
  const Options& o = peer.options;
  // Binary mode and the stream buffer iterators take the bytes unchanged; formatted reading would
  // skip whitespace.
  std::ifstream in(o.binary, std::ios::binary);
  if (!in) return fail("cannot read " + o.binary);
  std::vector<std::uint8_t> binary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  update::ManifestBody body;
  body.spec_version = update::kSpecVersion;
  body.manifest_seq = o.seq;
  body.version = o.version;
  // Hashed before any tampering, so the signed manifest describes the file as it was read.
  crypto_hash_sha256(body.sha256.data(), binary.data(), binary.size());
  const std::int64_t now = unix_now();
  body.built_at = o.built_at.value_or(now - 60);
  // An hour in the past for the fault, otherwise 30 days of 86400 seconds ahead.
  body.expires_at = o.expired ? now - 3600 : now + 30 * 86400;
  body.aux_text = "test release";
  body.binary_size = binary.size();
  body.target_triple = o.triple;
  body.channel = o.channel;
  // The list picks the test keys that sign. A client that needs two distinct signatures refuses
  // the envelope signed with key 0 alone.
  const auto envelope = o.single_signature ? update::testing::signed_envelope(body, {0})
                                           : update::testing::signed_envelope(body, {0, 1});
  // Flips one bit in the middle after hashing and signing, so size and signature still fit and the
  // hash comparison is what fails. An empty binary has no byte to flip.
  if (o.tamper && !binary.empty()) binary[binary.size() / 2] ^= 0x01;
  peer.state = update_seeder::make_seeder_state(o.version, envelope, std::move(binary), body.sha256);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // libsodium must be initialized before the hashing and signing in load_release. A negative
  // result is failure; 1 means that it was initialized already.
  if (sodium_init() < 0) return 1;
  auto parsed = parse(argc, argv);
  if (!parsed) {
    std::cerr << kProgram << ": " << parsed.error().full() << "\n" << kUsage;
    // A bad command line exits with 2, a release that cannot be loaded with 1.
    return 2;
  }
  auto peer = std::make_shared<Peer>();
  peer->options = std::move(*parsed);
  const Options& o = peer->options;
  if (!o.no_release) {
    if (auto loaded = load_release(*peer); !loaded) {
      std::cerr << kProgram << ": " << loaded.error().full() << "\n";
      return 1;
    }
  }
  // The lambda holds its own reference to the peer and passes it on to the coroutines, which keeps
  // the state alive while they run.
  return testing::run_service(kProgram, peer->options.endpoint, std::string(update::kUpdateAlpn),
                              [peer](p2p::Endpoint endpoint) { return serve(peer, std::move(endpoint)); });
}

