/*
 * Tests the seeder at two levels. The first tests call load_seeder_manifest and
 * answer_update_request directly, on files the fixture writes to a temporary directory, and
 * compare decoded answers. The later ones mount run_update_seeder behind a loopback endpoint and
 * talk to it with the real update client or with hand-made frames, covering size limits, choking
 * and peers that stop reading. SetUp leaves a valid executable and manifest pair; a test that
 * changes the binary must also update its digest and size, sign the body again and rewrite both
 * files.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include <future>

#include "talvex/codec/frame.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/update/testing/test_signer.hpp"
#include "talvex/update_client/client.hpp"
#include "talvex/update_client/staging.hpp"
#include "talvex/update_seeder/seeder.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/testing/loopback_endpoint.hpp"
#include "talvex/testing/resident_memory.hpp"
#include "talvex/testing/runtime.hpp"

namespace talvex::update_seeder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Req = update::UpdateRequest;
using Resp = update::UpdateResponse;

using talvex::testing::read_file;
using talvex::testing::resident_bytes;
using talvex::testing::write_file;

update::Sha256 sha_of(const Bytes& b) {
  update::Sha256 d{};
  crypto_hash_sha256(d.data(), b.data(), b.size());
  return d;
}

// Joins the three parts as the wire would, so a mistake in the hand-written Binary and Chunk
// encodings shows up when decoding.
Resp decoded(const SeederAnswer& a) {
  Bytes all(a.head);
  all.insert(all.end(), a.data.begin(), a.data.end());
  all.insert(all.end(), a.tail.begin(), a.tail.end());
  return update::decode_update_response(all).value();
}

class Seeder : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    ::unsetenv("TALVEX_RELEASE_PEER");
    // Process id and test name keep tests running at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("talvex-seeder-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // SetUp can run more than once within a test, so whatever an earlier run left behind is
    // cleared.
    fs::remove_all(dir);
    fs::create_directories(dir);
    exe = dir / "talvex-desktop";
    manifest = dir / "talvex-desktop.manifest";
    // Larger than a 1 MiB range, so that one range is not the end, yet smaller than the 8 MiB cap,
    // so that one range can also cover it all.
    binary.resize(1500000);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 while byte
    // 256 is 1. Data taken from a wrong offset is then likely to differ.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    write_file(exe, binary);
    body.spec_version = 2;
    body.manifest_seq = 3;
    body.version = "0.2.14";
    body.sha256 = sha_of(binary);
    body.built_at = 1000;
    body.expires_at = 2000;  // long expired: the seeder serves it all the same
    body.binary_size = binary.size();
    body.target_triple = std::string(update::kOwnTargetTriple);
    body.channel = "stable";
    // Signers 0 and 2 together satisfy verification; the load test shows that a single signature
    // does not.
    envelope = update::testing::signed_envelope(body, {0, 2});
    write_file(manifest, update::encode_manifest_envelope(envelope));
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir, exe, manifest;
  Bytes binary;
  update::ManifestBody body;
  update::ManifestEnvelope envelope;
};

TEST_F(Seeder, LoadsOnlyAVerifiedManifestOfTheRunningExecutable) {
  auto state = load_seeder_manifest(exe, manifest);
  ASSERT_TRUE(state) << state.error().full();
  EXPECT_EQ(state->version, "0.2.14");
  EXPECT_TRUE(std::ranges::equal(state->executable, binary));
  EXPECT_EQ(*state->envelope, envelope);

  // Each case damages one thing in an otherwise valid setup and names the error expected from the
  // load step that notices it.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no manifest", [&] { fs::remove(manifest); }, "read seeder manifest " + manifest.string()},
      {"garbage", [&] { write_file(manifest, {0xFF, 0xFF, 0xFF}); }, "decode seeder manifest"},
      {"one signature",
       [&] { write_file(manifest, update::encode_manifest_envelope(update::testing::signed_envelope(body, {1}))); },
       "seeder manifest signature invalid"},
      {"other executable", [&] { write_file(exe, {1, 2, 3}); },
       "seeder binary sha256 doesn't match manifest — wrong file?"},
      {"no executable", [&] { fs::remove(exe); }, "read seeder binary " + exe.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores valid files, so that damage from the previous case cannot cause this one's failure.
    SetUp();
    c.spoil();
    auto failed = load_seeder_manifest(exe, manifest);
    ASSERT_FALSE(failed);
    // message() is compared with the outermost context alone; the underlying cause, such as the
    // system's error text, appears in full().
    EXPECT_EQ(failed.error().message(), c.error) << failed.error().full();
  }
}

// The executable is served from a mapping: loading hashes it without holding it in memory.
TEST_F(Seeder, LoadingALargeExecutableKeepsItOutOfMemory) {
  binary.assign(std::size_t{64} << 20, 0x5A);
  write_file(exe, binary);
  body.sha256 = sha_of(binary);
  body.binary_size = binary.size();
  write_file(manifest, update::encode_manifest_envelope(update::testing::signed_envelope(body, {0, 2})));
  // Measured after the test's own 64 MiB copy is in memory, so the difference below comes from
  // loading.
  const std::size_t before = resident_bytes();
  auto state = load_seeder_manifest(exe, manifest);
  ASSERT_TRUE(state) << state.error().full();
  // 16 MiB leaves room for two of the 8 MiB hashing slices but is far below the 64 MiB file, so
  // loading without releasing pages would exceed it.
  EXPECT_LT(resident_bytes(), before + (std::size_t{16} << 20));
  // Asks for 8 bytes where 3 are left: the answer is cut to 3 with eof set. It also reads pages
  // that were released after hashing.
  const auto tail = answer_update_request({Req::GetBinaryRange{state->sha256, binary.size() - 3, 8}}, *state);
  EXPECT_EQ(decoded(tail), (Resp{Resp::Chunk{binary.size() - 3, {0x5A, 0x5A, 0x5A}, true}}));
}

TEST_F(Seeder, AnswersEveryRequestKind) {
  const SeederState state = load_seeder_manifest(exe, manifest).value();
  const auto sha = state.sha256;
  // A digest that differs from the real one, standing for a binary the seeder does not have.
  const update::Sha256 other{1};
  const std::uint64_t n = binary.size();
  // Cuts the range at the end of the binary just as the seeder should, so expected chunks can be
  // written with the requested length.
  const auto range = [&](std::uint64_t offset, std::uint64_t len) {
    Bytes b(binary.begin() + static_cast<std::ptrdiff_t>(offset),
            binary.begin() + static_cast<std::ptrdiff_t>(std::min(n, offset + len)));
    return b;
  };
  struct Case {
    Req request;
    Resp expected;
  };
  // The range cases walk the edges with n = 1500000: offset n gives an empty final chunk, n + 1 is
  // refused, length 8388608 is accepted and 8388609 is not. The last case breaks two rules at once
  // and expects the digest error, which fixes the order of the checks.
  const std::vector<Case> cases = {
      {{Req::GetManifest{}}, {Resp::Manifest{envelope}}},
      {{Req::HaveBinary{sha}}, {Resp::BinaryInfo{true, n}}},
      {{Req::HaveBinary{other}}, {Resp::BinaryInfo{false, 0}}},
      {{Req::GetBinary{sha}}, {Resp::Binary{binary}}},
      {{Req::GetBinary{other}}, {Resp::Error{"no such binary"}}},
      {{Req::GetBinaryRange{sha, 0, 1048576}}, {Resp::Chunk{0, range(0, 1048576), false}}},
      {{Req::GetBinaryRange{sha, n - 10, 1048576}}, {Resp::Chunk{n - 10, range(n - 10, 10), true}}},
      {{Req::GetBinaryRange{sha, n, 1048576}}, {Resp::Chunk{n, {}, true}}},
      {{Req::GetBinaryRange{sha, n + 1, 1}}, {Resp::Error{"offset past end of binary"}}},
      {{Req::GetBinaryRange{sha, 0, 8388608}}, {Resp::Chunk{0, binary, true}}},
      {{Req::GetBinaryRange{sha, 0, 8388609}}, {Resp::Error{"requested range len 8388609 exceeds cap 8388608"}}},
      {{Req::GetBinaryRange{other, 0, 8388609}}, {Resp::Error{"no such binary"}}},
  };
  for (const auto& c : cases) {
    const auto answer = answer_update_request(c.request, state);
    EXPECT_EQ(decoded(answer), c.expected) << "request variant " << c.request.value.index();
    // Ranges point into the one shared copy.
    if (!answer.data.empty()) {
      EXPECT_GE(answer.data.data(), state.executable.data());
      EXPECT_LE(answer.data.data() + answer.data.size(), state.executable.data() + state.executable.size());
    }
  }
}

// A mounted seeder on loopback: an endpoint accepting the update protocol and handing every
// connection to run_update_seeder, as the endpoint task does.
struct MountedSeeder {
  MountedSeeder(talvex::testing::TestRuntime& rt, const fs::path& exe, const fs::path& manifest, SeederLimits limits) {
    // Accepts only the update protocol, so every connection that comes in can go straight to the
    // seeder.
    endpoint = talvex::testing::loopback_endpoint(rt.executor(), std::string(update::kUpdateAlpn));
    auto [tx, rx] = net::make_channel<net::SeederConnection>();
    // The constructor does not wait for loading to finish. Connections that arrive earlier sit in
    // the channel until the seeder starts receiving.
    asio::co_spawn(rt.executor(), run_update_seeder(std::move(rx), exe, manifest, rt.executor(), limits), asio::detached);
    // The endpoint and sender are passed as parameters, not captured: a coroutine keeps its
    // parameters in its frame, while captures would vanish with the temporary lambda.
    asio::co_spawn(rt.executor(), [](p2p::Endpoint e, net::Sender<net::SeederConnection> tx) -> asio::awaitable<void> {
      while (auto incoming = co_await e.accept()) {
        auto c = co_await incoming->connection();
        // A connection that fails to establish is skipped, and accepting goes on.
        if (c) tx.send({*c, c->remote_id()});
      }
    }(endpoint, tx), asio::detached);
  }
  p2p::Endpoint endpoint;
};

// Sends `frame` exactly as given, header included, so callers can try lengths that the normal
// encoder would not produce. Each call opens a new connection.
asio::awaitable<Result<Resp>> ask_raw(p2p::Endpoint client, p2p::EndpointAddr addr, Bytes frame) {
  auto c = co_await client.connect(addr, std::string(update::kUpdateAlpn));
  if (!c) co_return fail(c.error());
  auto s = co_await c->open_bi();
  if (!s) co_return fail(s.error());
  if (auto w = co_await s->send.write_all(frame); !w) co_return fail(w.error());
  (void)co_await s->send.finish();
  auto all = co_await s->recv.read_to_end(1 << 22);
  if (!all) co_return fail(all.error());
  // The first four bytes are the frame header; they are skipped before decoding. A stream that
  // ends without them counts as no answer.
  if (all->size() < 4) co_return fail("no answer");
  co_return update::decode_update_response(std::span(*all).subspan(4)).value();
}

TEST_F(Seeder, AFriendDownloadsFromTheSeederOverOneConnection) {
  talvex::testing::TestRuntime rt{2};
  // The fixture's manifest has expired, which the seeder ignores but the client judges; the
  // download needs one that is still valid.
  body.expires_at = 4000000000;
  envelope = update::testing::signed_envelope(body, {0, 2});
  write_file(manifest, update::encode_manifest_envelope(envelope));
  MountedSeeder fresh(rt, exe, manifest, {});

  const fs::path friend_dir = dir / "friend";
  fs::create_directories(friend_dir);
  auto db = std::make_shared<storage::Connection>(storage::open_db_at(friend_dir / "db.sqlite").value());
  auto config = std::make_shared<update_client::UpdateClientConfig>();
  config->executor = rt.executor();
  config->endpoint_options.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  config->direct_addrs[fresh.endpoint.id()] = {fresh.endpoint.bound_addrs().at(0)};
  // The client puts its download beside this path, as talvex-desktop.new and
  // talvex-desktop.manifest, which are read back below.
  config->exe = friend_dir / "talvex-desktop";
  // Older than the offered 0.2.14, so there is an update to fetch.
  config->own_version = "0.2.13";
  config->db = [db](const std::function<void(storage::Connection&)>& fn) { fn(*db); };
  auto outcome = rt.run(update_client::check_for_update(config, fresh.endpoint.id()), 30s);
  ASSERT_TRUE(outcome) << outcome.error().full();
  EXPECT_EQ(*outcome, update_client::CheckOutcome{"0.2.14"});
  EXPECT_EQ(read_file(friend_dir / "talvex-desktop.new"), binary);
  EXPECT_EQ(read_file(friend_dir / "talvex-desktop.manifest"), read_file(manifest));

  // Oversized requests get no answer; a full seeder chokes.
  auto client = p2p::Endpoint::bind(rt.executor(), config->endpoint_options).value();
  p2p::EndpointAddr addr{fresh.endpoint.id(), {}, {fresh.endpoint.bound_addrs().at(0)}};
  // A header and a body one byte over the limit. The length is big-endian: 00 00 04 01 is 1025.
  Bytes oversized(4 + 1025, 0);
  oversized[2] = 0x04;
  oversized[3] = 0x01;
  EXPECT_FALSE(rt.run(ask_raw(client, addr, oversized)));
  // The largest request that is accepted: a real GetManifest padded with zeros to 1024 bytes, its
  // header rewritten to 00 00 04 00.
  const auto at_limit = [] {
    Bytes f = codec::encode_frame(update::encode_update_request(Req{Req::GetManifest{}}));
    f.resize(4 + 1024, 0);  // trailing bytes after the request are ignored
    f[2] = 0x04;
    f[3] = 0x00;
    return f;
  }();
  auto answered = rt.run(ask_raw(client, addr, at_limit));
  ASSERT_TRUE(answered) << answered.error().full();
  EXPECT_EQ(*answered, (Resp{Resp::Manifest{envelope}}));

  SeederLimits none;
  // With no permits at all, try_acquire fails for every request, so even a manifest request is
  // choked.
  none.transfers = 0;
  MountedSeeder full(rt, exe, manifest, none);
  p2p::EndpointAddr full_addr{full.endpoint.id(), {}, {full.endpoint.bound_addrs().at(0)}};
  auto choked = rt.run(ask_raw(client, full_addr, codec::encode_frame(update::encode_update_request(Req{Req::GetManifest{}}))));
  ASSERT_TRUE(choked) << choked.error().full();
  const auto* c = std::get_if<Resp::Choked>(&choked->value);
  ASSERT_NE(c, nullptr);
  // The default choke range includes 15000 and excludes 45000.
  EXPECT_GE(c->retry_after_ms, 15000u);
  EXPECT_LT(c->retry_after_ms, 45000u);
  rt.run([](p2p::Endpoint a, p2p::Endpoint b, p2p::Endpoint d) -> asio::awaitable<void> {
    co_await a.close();
    co_await b.close();
    co_await d.close();
  }(client, fresh.endpoint, full.endpoint));
}


TEST_F(Seeder, APeerThatNeverReadsChokesNoOneAndLosesItsConnection) {
  // Larger than every flow-control window of the peer that does not read.
  binary.resize(12000000, 0x33);
  write_file(exe, binary);
  body.sha256 = sha_of(binary);
  body.binary_size = binary.size();
  envelope = update::testing::signed_envelope(body, {0, 2});
  write_file(manifest, update::encode_manifest_envelope(envelope));
  talvex::testing::TestRuntime rt{2};
  SeederLimits limits;
  // With a single permit, holding it during a stalled write would choke the other peer's request
  // below.
  limits.transfers = 1;
  // Equal to the number of streams opened below, so the stalling peer uses up its whole share.
  limits.streams_per_peer = 2;
  // Long enough for the checks made while the streams are stalled, and much shorter than the
  // default minute.
  limits.transfer_limit = 3s;
  MountedSeeder seeder(rt, exe, manifest, limits);
  p2p::EndpointOptions o;
  o.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  auto stalling = p2p::Endpoint::bind(rt.executor(), o).value();
  auto other = p2p::Endpoint::bind(rt.executor(), o).value();
  p2p::EndpointAddr addr{seeder.endpoint.id(), {}, {seeder.endpoint.bound_addrs().at(0)}};

  // Two requests for the whole executable, never read, fill the stalling peer's streams.
  // The streams are kept, unread: dropping them would tell the seeder to stop.
  using Held = std::pair<p2p::Connection, std::vector<p2p::BiStream>>;
  auto stalled = rt.run([](p2p::Endpoint e, p2p::EndpointAddr a, update::Sha256 sha) -> asio::awaitable<Result<Held>> {
    auto c = co_await e.connect(a, std::string(update::kUpdateAlpn));
    if (!c) co_return fail(c.error());
    Held held{*c, {}};
    for (int i = 0; i < 2; ++i) {
      auto s = co_await c->open_bi();
      if (!s) co_return fail(s.error());
      const auto request = codec::encode_frame(update::encode_update_request(Req{Req::GetBinary{sha}}));
      if (auto w = co_await s->send.write_all(request); !w) co_return fail(w.error());
      (void)co_await s->send.finish();
      held.second.push_back(*s);
    }
    co_return held;
  }(stalling, addr, sha_of(binary)));
  ASSERT_TRUE(stalled) << stalled.error().full();
  // Gives the seeder time to take both requests and start writing before the other peer asks.
  std::this_thread::sleep_for(200ms);

  // The serving slot was given back once the answers were built: another peer is served.
  const auto ask_manifest = codec::encode_frame(update::encode_update_request(Req{Req::GetManifest{}}));
  auto served = rt.run(ask_raw(other, addr, ask_manifest));
  ASSERT_TRUE(served) << served.error().full();
  EXPECT_EQ(*served, (Resp{Resp::Manifest{envelope}}));

  // A new connection gives the stalling peer no more streams until its stalled ones end.
  auto waiting = asio::co_spawn(rt.executor(), ask_raw(stalling, addr, ask_manifest), asio::use_future);
  // The second connection is still waiting for a peer slot: about 1.2 seconds have passed of the 3
  // a stalled answer is allowed.
  EXPECT_EQ(waiting.wait_for(1s), std::future_status::timeout);
  const auto closed = rt.run([](p2p::Connection c) -> asio::awaitable<p2p::CloseReason> { co_return co_await c.closed(); }(stalled->first));
  // The seeder closed the connection when the time limit ran out; the stalling side did not close
  // it.
  EXPECT_EQ(closed.kind, p2p::CloseReason::Kind::ByPeer) << closed.message();
  // The close ended both stalled streams and returned their peer slots, so the waiting request is
  // now accepted and answered normally.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  auto later = waiting.get();
  ASSERT_TRUE(later) << later.error().full();
  EXPECT_EQ(*later, (Resp{Resp::Manifest{envelope}}));
  rt.run([](p2p::Endpoint a, p2p::Endpoint b, p2p::Endpoint c) -> asio::awaitable<void> {
    co_await a.close();
    co_await b.close();
    co_await c.close();
  }(stalling, other, seeder.endpoint));
}

}  // namespace
}  // namespace talvex::update_seeder
