// The check and the download against scripted peers over real loopback connections.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "scripted_peer.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/update/testing/test_signer.hpp"
#include "talvex/update_client/client.hpp"
#include "talvex/update_client/exchange.hpp"
#include "talvex/update_client/staging.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/testing/runtime.hpp"

namespace talvex::update_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::frame;
using test::ScriptedPeer;
using Bytes = std::vector<std::uint8_t>;
using Resp = update::UpdateResponse;
using Req = update::UpdateRequest;
using Range = Req::GetBinaryRange;
using RangeScript = std::function<std::optional<Bytes>(const Range&)>;

using talvex::testing::read_file;
using talvex::testing::write_file;

// Seconds since the Unix epoch, the unit of built_at and expires_at. Dates are set relative to the
// moment of the run, so a manifest is in date or expired by a margin the test picks and not by the
// calendar.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes the frame header off and decodes the rest, so a case can alter one field of an honest
// answer and frame it again. The input must be a whole valid frame: value() throws on a body that
// does not decode.
Resp unframe(const Bytes& framed) {
  return update::decode_update_response(std::span(framed).subspan(codec::kFrameHeaderSize)).value();
}

// Gives each test its own directory, database and signed release of 1300000 bytes. A test builds a
// peer from a script, then runs a whole check or just the download against it. Every config of one
// test shares the database and the staged files, so what one check records or leaves behind is met
// by the next; loops over cases have to reset it.
class UpdateNet : public ::testing::Test {
 public:
  void SetUp() override {
    // No relay is reachable in tests: a loopback port where nothing listens.
    ::setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    ::unsetenv("TALVEX_RELEASE_PEER");
    ::unsetenv("TALVEX_RELEASE_RELAY");
    // The process id keeps test processes running side by side apart, and the test name keeps
    // tests within one process apart.
    dir = fs::temp_directory_path() /
          ("talvex-update-net-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left this directory behind; a stale database or
    // staged file in it would change the result.
    fs::remove_all(dir);
    fs::create_directories(dir);
    exe = dir / "talvex-desktop";
    write_file(exe, {1, 2, 3});
    // The paths of the partial, pending, manifest and lock files are worked out from the path of
    // the executable, so they land in this test's directory.
    files = *staged_files(exe);
    db = std::make_shared<storage::Connection>(storage::open_db_at(dir / "db.sqlite").value());

    release.resize(1300000);
    // The pattern repeats every 251 bytes, and none of the chunk sizes used here (1000, 200000,
    // 300000, 1 << 20) is a multiple of that. A chunk written at the wrong chunk position
    // therefore changes the content and fails the hash.
    for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251);
    body.spec_version = 2;
    body.manifest_seq = 7;
    // One patch above the own_version that config_for sets, so the release counts as newer unless
    // a case edits it.
    body.version = "0.2.14";
    // Must come after the fill: the hash and the size in the manifest describe the finished bytes.
    crypto_hash_sha256(body.sha256.data(), release.data(), release.size());
    body.built_at = now() - 60;
    body.expires_at = now() + 86400;
    body.binary_size = release.size();
    body.target_triple = std::string(update::kOwnTargetTriple);
    body.channel = "stable";
  }
  // The database is still open at this point, as members are destroyed after TearDown; POSIX
  // allows its file to be unlinked all the same.
  void TearDown() override { fs::remove_all(dir); }

  // Builds a fresh config on each call, so a test may shorten a timeout without touching later
  // checks. Only the given peer gets an address; a test with several peers adds the others itself.
  std::shared_ptr<UpdateClientConfig> config_for(const ScriptedPeer& peer) {
    auto c = std::make_shared<UpdateClientConfig>();
    c->executor = rt.executor();
    // Port 0 lets the system choose a free port, so endpoints that exist at the same time do not
    // collide.
    c->endpoint_options.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
    c->direct_addrs[peer.id()] = {peer.socket()};
    c->exe = exe;
    c->own_version = "0.2.13";
    auto handle = db;
    auto mutex = db_mutex;
    // Checks can run at the same time on the runtime, so each use of the connection goes through
    // the mutex. The callback holds its own shares of both, which keeps them alive for as long as
    // any config does.
    c->db = [handle, mutex](const std::function<void(storage::Connection&)>& fn) {
      std::lock_guard lock(*mutex);
      fn(*handle);
    };
    // The 300ms is the request timeout that the stall messages quote; download can replace it for
    // a single case.
    c->timing = {300ms, 10ms, 60000ms};
    // Well above what an honest check needs, so that only tests which lower it run into the
    // deadline.
    c->check_deadline = 20s;
    c->lock_poll = 50ms;
    c->gossip_jitter_max = 0s;
    return c;
  }

  // The release served in answer to every request, ranges by `ranges`.
  test::Script release_script(RangeScript ranges, std::optional<update::ManifestEnvelope> envelope = {}) {
    // Signed here, once, from the body as it is now: a later change to body does not reach a
    // script already built. An envelope passed in takes the place of this one.
    const auto env = envelope ? *envelope : update::testing::signed_envelope(body, {0, 1});
    const std::uint64_t size = release.size();
    // The script captures copies and no reference to the fixture, because the peer calls it from
    // the runtime while the test goes on.
    return [env, size, ranges](const Req& request) -> std::optional<Bytes> {
      if (std::holds_alternative<Req::GetManifest>(request.value)) return frame(Resp{Resp::Manifest{env}});
      if (std::holds_alternative<Req::HaveBinary>(request.value)) return frame(Resp{Resp::BinaryInfo{true, size}});
      // The range script may return no value, which leaves the request unanswered; that is how the
      // silent cases are made.
      if (const auto* r = std::get_if<Range>(&request.value)) return ranges(*r);
      return frame(Resp{Resp::Error{"no"}});
    };
  }

  // A faithful range answer, with at most `cap` bytes.
  RangeScript honest(std::size_t cap = 1 << 20) const {
    const Bytes rel = release;
    return [rel, cap](const Range& r) -> std::optional<Bytes> {
      // The answer stops at the end of the release, the end of the range or the cap, whichever is
      // first. With a cap of 300000 a long range at 1200000 ends at 1300000: 100000 bytes, with
      // eof set. The offset must not lie past the release, or the iterators below would be
      // reversed.
      const std::size_t end = std::min<std::size_t>({rel.size(), r.offset + r.len, r.offset + cap});
      Bytes data(rel.begin() + static_cast<std::ptrdiff_t>(r.offset), rel.begin() + static_cast<std::ptrdiff_t>(end));
      return frame(Resp{Resp::Chunk{r.offset, std::move(data), end >= rel.size()}});
    };
  }

  // Runs the download alone, without manifest or binary question, using the hash and size of the
  // fixture's body. The progress vector belongs to the caller and is filled while this call
  // blocks, so it can be read once the call returns.
  Result<void> download(ScriptedPeer& peer, std::vector<double>* progress = nullptr,
                        std::optional<std::chrono::milliseconds> request_timeout = {}) {
    auto config = config_for(peer);
    if (request_timeout) config->timing.request_timeout = *request_timeout;
    // Everything goes in as a parameter because a coroutine copies its parameters into its frame,
    // whereas captures would last only as long as the lambda object.
    return rt.run([](std::shared_ptr<UpdateClientConfig> c, p2p::EndpointId id, update::Sha256 sha, std::uint64_t size,
                     std::vector<double>* p) -> asio::awaitable<Result<void>> {
      // The download needs the staging turn as an argument. It stays in this frame until the
      // download has returned, so no other check can write the same partial file meanwhile.
      auto turn = co_await acquire_staging_turn(c, 1000ms);
      if (!turn) co_return fail(turn.error());
      ProgressSink sink;
      if (p != nullptr) sink = [p](double f) { p->push_back(f); };
      co_return co_await download_update(c, *turn, id, sha, size, sink);
    }(config, peer.id(), body.sha256, release.size(), progress), 60s);
  }

  // Runs one whole check and blocks until it ends. Without a config it gets a fresh one with the
  // default deadline, which is why a follow-up check is not bound by a deadline shortened for the
  // one before.
  Result<CheckOutcome> check(ScriptedPeer& peer, std::shared_ptr<UpdateClientConfig> config = nullptr) {
    if (!config) config = config_for(peer);
    return rt.run(check_for_update(config, peer.id()), 60s);
  }

  // No value means the key was never written. This reads without taking db_mutex, so call it only
  // when no check is running.
  std::optional<std::string> setting(const char* key) { return storage::get_setting(*db, key).value(); }

  // Declared first and so destroyed last, after the other members. A task that still holds a
  // config at that point keeps the database and its mutex through the config's callback.
  talvex::testing::TestRuntime rt{2};
  fs::path dir, exe;
  StagedFiles files;
  std::shared_ptr<storage::Connection> db;
  std::shared_ptr<std::mutex> db_mutex = std::make_shared<std::mutex>();
  Bytes release;
  update::ManifestBody body;
};

// Each case scripts the answers to range requests and states either the exact error or success.
// After success the pending file must equal the release and the partial must be gone; after an
// error nothing may be pending, and the partial is compared with what the case expects to be kept.
TEST_F(UpdateNet, DownloadFollowsTheScriptedAnswers) {
  struct Case {
    const char* name;
    // A factory and not a finished script, because the scripts need the fixture's release, and a
    // counter inside must start anew when the case runs.
    std::function<RangeScript(UpdateNet&)> ranges;
    Bytes partial_before;  // empty: no partial file
    std::string error;     // empty: staged
    // No value after an error means that the partial must have been deleted, while 0 means that it
    // must exist and be empty.
    std::optional<std::uint64_t> partial_after;  // size of the partial left after an error
    // A request unanswered this long is given up. Short where the peer stays silent on purpose;
    // elsewhere far above an answer's time on a busy machine.
    std::chrono::milliseconds request_timeout = 10s;
    // The peer was lost or fell silent; every other error is about what it sent.
    bool lost = false;
  };
  // Sends the first calls to one script and the rest to another. With first = 2, the counter reads
  // 0 and 1 for the early script and 2 onwards for the later one. The counter is shared because a
  // std::function is copied, and each copy would otherwise count for itself.
  const auto count_then = [](int first, RangeScript early, RangeScript later) -> RangeScript {
    auto n = std::make_shared<std::atomic<int>>(0);
    return [=](const Range& r) { return (*n)++ < first ? early(r) : later(r); };
  };
  // A partial of plausible length but wrong content. The download resumes behind it at 1000 and
  // reaches the full size, so the mistake shows only in the final hash; the partial is then
  // deleted, as resuming from it again would fail the same way.
  const Bytes wrong(1000, 0xEE);
  const std::vector<Case> cases = {
      {"short chunks without eof", [](UpdateNet& t) {
         // Four chunks of 300000 bytes and one of 100000 with the eof flag cleared each time: the
         // download has to finish by counting bytes up to the expected size.
         auto h = t.honest(300000);
         return RangeScript([h](const Range& r) {
           auto resp = unframe(*h(r));
           std::get<Resp::Chunk>(resp.value).eof = false;
           return std::optional<Bytes>(frame(resp));
         });
       }, {}, "", {}},
      {"choked, then answered", [&](UpdateNet& t) {
         // Two choked answers before any data are waited out, and the same request then succeeds.
         return count_then(2, [](const Range&) { return std::optional<Bytes>(frame(Resp{Resp::Choked{20}})); },
                           t.honest());
       }, {}, "", {}},
      {"five timeouts, then answered", [&](UpdateNet& t) {
         // Five is the number of retries the error messages quote, so this is the longest silence
         // that still succeeds: the sixth request gets the answer. At 2s each the silence takes
         // about 10s.
         return count_then(5, [](const Range&) { return std::optional<Bytes>(); }, t.honest());
       }, {}, "", {}, 2s},
      {"overrun", [](UpdateNet& t) {
         const Bytes rel = t.release;
         return RangeScript([rel](const Range& r) {
           // One byte more than is left: at offset 0 that is 1300001 against 1300000. The chunk is
           // refused before any of it is written, hence the empty partial.
           Bytes data(rel.size() - r.offset + 1, 0);
           return std::optional<Bytes>(frame(Resp{Resp::Chunk{r.offset, data, false}}));
         });
       }, {}, "server overran: chunk 1300001 bytes, remaining 1300000", 0},
      {"eof before the end", [](UpdateNet& t) {
         // The chunk itself is good, so its 1000 bytes are written and kept; the early eof is what
         // ends the download.
         auto h = t.honest(1000);
         return RangeScript([h](const Range& r) {
           auto resp = unframe(*h(r));
           std::get<Resp::Chunk>(resp.value).eof = true;
           return std::optional<Bytes>(frame(resp));
         });
       }, {}, "server signaled eof at 1000 but expected_size is 1300000", 1000},
      {"empty chunks", [](UpdateNet&) {
         // The empty chunk is refused even though it claims eof, as it brings the download no
         // further.
         return RangeScript([](const Range& r) { return std::optional<Bytes>(frame(Resp{Resp::Chunk{r.offset, {}, true}})); });
       }, {}, "server returned empty chunk at 0", 0},
      {"offset mismatch", [](UpdateNet&) {
         // Both the position and the data are unusable here: the one byte claims to belong one
         // place further on, so nothing may be written.
         return RangeScript([](const Range& r) { return std::optional<Bytes>(frame(Resp{Resp::Chunk{r.offset + 1, {1}, false}})); });
       }, {}, "repeated offset mismatch at 0", 0},
      {"silence", [](UpdateNet&) { return RangeScript([](const Range&) { return std::optional<Bytes>(); }); },
       {}, "stalled at offset 0: no response in 300ms after 5 retries", 0, 300ms, true},
      {"refusal", [](UpdateNet&) {
         return RangeScript([](const Range&) { return std::optional<Bytes>(frame(Resp{Resp::Error{"no such binary"}})); });
       }, {}, "server: no such binary", 0},
      {"stream ends inside the length", [](UpdateNet&) {
         // Sent raw, without frame(): three of the four length bytes, then the end of the stream.
         // This counts as losing the peer, so lost is true. The long timeout makes sure the end of
         // the stream is what gets noticed, not the silence.
         return RangeScript([](const Range&) { return std::optional<Bytes>(Bytes{0, 0, 0}); });
       }, {}, "exceeded 5 retries at offset 0", 0, 10s, true},
      {"answer above the limit", [](UpdateNet&) {
         // The length reads 0x00200001 = 2097153, one above the limit. The message is the same as
         // in the case before, yet lost stays false, since the peer did answer and its answer was
         // bad.
         return RangeScript([](const Range&) { return std::optional<Bytes>(Bytes{0x00, 0x20, 0x00, 0x01}); });
       }, {}, "exceeded 5 retries at offset 0", 0},
      {"resume from good bytes", [](UpdateNet& t) { return t.honest(); },
       Bytes(release.begin(), release.begin() + 1000), "", {}},
      {"resume from bad bytes", [](UpdateNet& t) { return t.honest(); }, wrong,
       "binary hash mismatch after chunked download", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory; a partial left by the case before would make this one resume
    // instead of starting at 0.
    fs::remove(files.partial);
    fs::remove(files.pending);
    if (!c.partial_before.empty()) write_file(files.partial, c.partial_before);
    ScriptedPeer peer(rt.executor(), release_script(c.ranges(*this)));
    std::vector<double> progress;
    auto done = download(peer, &progress, c.request_timeout);
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error().full();
      EXPECT_EQ(read_file(files.pending), release);
      EXPECT_FALSE(fs::exists(files.partial));
      ASSERT_FALSE(progress.empty());
      // Progress may stand still but never go back, also across retries and after a resume.
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      EXPECT_DOUBLE_EQ(progress.back(), 1.0);
      EXPECT_EQ(peer.connections(), 1);  // every range on one connection, one stream each
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), c.error) << done.error().full();
      EXPECT_EQ(peer_unreachable(done.error()), c.lost) << done.error().full();
      EXPECT_FALSE(fs::exists(files.pending));
      if (c.partial_after) {
        // file_size throws when the file is missing, so an expected 0 also proves that the empty
        // partial exists.
        EXPECT_EQ(fs::file_size(files.partial), *c.partial_after);
      } else {
        EXPECT_FALSE(fs::exists(files.partial));
      }
    }
  }
}

// Asks a single question over a bare connection, to pin down which step of the exchange each
// malformed answer fails in. The script is swapped before every run, so the one given to the
// constructor is never used.
TEST_F(UpdateNet, ExchangeErrorsNameTheStep) {
  ScriptedPeer peer(rt.executor(), [](const Req&) -> std::optional<Bytes> { return Bytes{0x00, 0x20, 0x00, 0x01}; });
  auto config = config_for(peer);
  auto run = [&](test::Script script) {
    peer.set_script(std::move(script));
    return rt.run([](std::shared_ptr<UpdateClientConfig> c, p2p::EndpointId id) -> asio::awaitable<Result<Resp>> {
      p2p::EndpointOptions o = c->endpoint_options;
      // A new endpoint for each run, closed before the result is returned, so a broken stream from
      // one run cannot affect the next.
      auto ep = p2p::Endpoint::bind(c->executor, o).value();
      p2p::EndpointAddr addr{id, {}, {c->direct_addrs.at(id).begin(), c->direct_addrs.at(id).end()}};
      auto conn = co_await ep.connect(addr, std::string(update::kUpdateAlpn));
      if (!conn) co_return fail(conn.error());
      auto out = co_await update_exchange(*conn, Req{Req::HaveBinary{}});
      co_await ep.close();
      co_return out;
    }(config, peer.id()));
  };
  // The length is big-endian: 0x00200000 = 2097152, the largest answer accepted.
  const Bytes at_limit_header{0x00, 0x20, 0x00, 0x00};
  // The error comes from the length alone: no body follows these four bytes.
  EXPECT_EQ(run([](const Req&) { return std::optional<Bytes>(Bytes{0x00, 0x20, 0x00, 0x01}); }).error().full(),
            "response too big: 2097153");
  EXPECT_EQ(run([](const Req&) { return std::optional<Bytes>(Bytes{0, 0, 0}); }).error().message(), "read resp len");
  // A complete frame of one byte that decodes to no response. The next one has length 0, which can
  // be read as a frame but leaves nothing to decode.
  EXPECT_EQ(run([](const Req&) { return std::optional<Bytes>(Bytes{0, 0, 0, 1, 6}); }).error().message(),
            "decode response");
  EXPECT_EQ(run([](const Req&) { return std::optional<Bytes>(Bytes{0, 0, 0, 0}); }).error().message(),
            "decode response");
  // Choked and Error are answers, not failures.
  auto choked = run([](const Req&) { return std::optional<Bytes>(frame(Resp{Resp::Choked{20000}})); });
  ASSERT_TRUE(choked);
  EXPECT_EQ(*choked, (Resp{Resp::Choked{20000}}));
  // An answer of exactly the limit is read.
  auto big = run([&](const Req&) {
    Bytes b = at_limit_header;
    codec::Writer w;
    // Index 5 is read back as Error below. That variant is used because its text can be stretched
    // to any length.
    w.variant(5);
    w.count(2097148);  // index, a three-byte length and the text: exactly the limit
    b.insert(b.end(), w.data().begin(), w.data().end());
    // Four header bytes, four bytes of index and length, and then 2097148 times 'x', which makes a
    // body of 1 + 3 + 2097148 = 2097152.
    b.resize(4 + 2097152, 'x');
    return std::optional<Bytes>(b);
  });
  ASSERT_TRUE(big) << big.error().full();
  EXPECT_EQ(std::get<Resp::Error>(big->value).text.size(), 2097148u);
}

TEST_F(UpdateNet, CheckStagesOnceAndThenFindsNothingNew) {
  ScriptedPeer peer(rt.executor(), release_script(honest()));
  auto first = check(peer);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(*first, CheckOutcome{"0.2.14"});
  EXPECT_EQ(read_file(files.pending), release);
  // The envelope is signed anew for this comparison, so it relies on signing the same body twice
  // giving the same bytes.
  EXPECT_EQ(read_file(files.manifest), update::encode_manifest_envelope(update::testing::signed_envelope(body, {0, 1})));
  EXPECT_EQ(setting("update_last_seq"), "7");
  EXPECT_EQ(setting("update_last_built_at"), std::to_string(body.built_at));
  EXPECT_EQ(setting("update_latest_known_version"), "0.2.14");
  EXPECT_TRUE(setting("update_last_checked").has_value());
  // One connection each for the manifest, the question about the binary and the download. The
  // second check stops after the manifest and so adds just one.
  EXPECT_EQ(peer.connections(), 3);

  // The same release again, as every later check meets it: nothing new, not a replay error.
  auto second = check(peer);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(*second, CheckOutcome{});
  EXPECT_EQ(peer.connections(), 4);
}

// A peer with no release at all says so without signing anything: the check has happened and
// found nothing newer. Only that exact refusal counts; any other is still a failure.
TEST_F(UpdateNet, APeerWithNoReleaseIsNothingNew) {
  // Answers every request with the same refusal, whatever was asked.
  const auto refusing = [](std::string text) {
    return [text](const Req&) { return std::optional<Bytes>(frame(Resp{Resp::Error{text}})); };
  };
  ScriptedPeer none(rt.executor(), refusing(std::string(update::kNoReleaseRefusal)));
  auto outcome = check(none);
  ASSERT_TRUE(outcome) << outcome.error().full();
  EXPECT_EQ(*outcome, CheckOutcome{});
  const auto checked = setting("update_last_checked");
  ASSERT_TRUE(checked.has_value());
  EXPECT_LE(std::abs(std::stoll(*checked) - now()), 5);
  EXPECT_FALSE(setting("update_latest_known_version").has_value()) << "no version was offered";
  EXPECT_EQ(none.connections(), 1) << "nothing to ask about a binary";
  EXPECT_FALSE(fs::exists(files.pending));

  // A single added full stop makes it a different refusal, so the text must be matched whole and
  // not as a prefix.
  ScriptedPeer other(rt.executor(), refusing(std::string(update::kNoReleaseRefusal) + "."));
  auto refused = check(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "server: " + std::string(update::kNoReleaseRefusal) + ".");
}

// Each case spoils one answer and leaves the others honest, so the check gets exactly as far as
// the spoiled one. Whatever the reason, nothing may be staged and no sequence number recorded,
// since a recorded one could hide a good release later.
TEST_F(UpdateNet, CheckRefusals) {
  struct Case {
    const char* name;
    std::function<test::Script(UpdateNet&)> script;
    std::string error;  // outermost message; empty: no update
  };
  // Replaces the answer to the manifest question only; other requests still get the honest
  // release, so a check that wrongly went on would be able to stage it.
  const auto manifest_answer = [](std::function<std::optional<Bytes>()> answer) {
    return [answer](UpdateNet& t) {
      auto rest = t.release_script(t.honest());
      return test::Script([answer, rest](const Req& r) {
        return std::holds_alternative<Req::GetManifest>(r.value) ? answer() : rest(r);
      });
    };
  };
  // Edits a copy of the body and signs afterwards, so the signature fits the edited field and the
  // refusal is about that field. Only the number of keys counts: one gives a signature by key 0,
  // anything else by keys 0 and 1.
  const auto with_body = [](std::function<void(update::ManifestBody&)> edit, std::initializer_list<std::size_t> keys) {
    // Copied because the array behind an initializer_list is gone when this call's statement ends,
    // while the returned lambda runs later.
    std::vector<std::size_t> k(keys);
    return [edit, k](UpdateNet& t) {
      update::ManifestBody b = t.body;
      edit(b);
      update::ManifestEnvelope env = k.size() == 1 ? update::testing::signed_envelope(b, {0})
                                                   : update::testing::signed_envelope(b, {0, 1});
      return t.release_script(t.honest(), env);
    };
  };
  // The oversized manifest announces 0x4001 = 16385 bytes, far below the 2097152 an ordinary
  // answer may have: the manifest question has a tighter limit of its own. The case "not newer"
  // offers exactly own_version and is no error, just an empty outcome.
  const std::vector<Case> cases = {
      {"choked manifest", manifest_answer([] { return std::optional<Bytes>(frame(Resp{Resp::Choked{20000}})); }),
       "unexpected response to GetManifest"},
      {"manifest too big", manifest_answer([] { return std::optional<Bytes>(Bytes{0, 0, 0x40, 0x01}); }),
       "manifest too big: 16385"},
      {"refused", manifest_answer([] { return std::optional<Bytes>(frame(Resp{Resp::Error{"busy"}})); }),
       "server: busy"},
      {"single signature", with_body([](update::ManifestBody&) {}, {0}), "manifest signature invalid"},
      {"expired", with_body([](update::ManifestBody& b) { b.expires_at = now() - 10; }, {0, 1}), "manifest expired"},
      {"other platform", with_body([](update::ManifestBody& b) { b.target_triple = "x86_64-pc-windows-msvc"; }, {0, 1}),
       "manifest target_triple x86_64-pc-windows-msvc != ours " + std::string(update::kOwnTargetTriple) +
           " (wrong-platform binary served)"},
      {"not newer", with_body([](update::ManifestBody& b) { b.version = "0.2.13"; }, {0, 1}), ""},
      {"size 0", [](UpdateNet& t) {
         // The manifest is valid and newer here, so the check reaches the binary question and must
         // stop at the size, before any download.
         auto rest = t.release_script(t.honest());
         return test::Script([rest](const Req& r) {
           return std::holds_alternative<Req::HaveBinary>(r.value) ? std::optional<Bytes>(frame(Resp{Resp::BinaryInfo{true, 0}}))
                                                                   : rest(r);
         });
       }, "release peer reports binary size 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(rt.executor(), c.script(*this));
    auto outcome = check(peer);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().full();
      EXPECT_EQ(*outcome, CheckOutcome{});
    } else {
      ASSERT_FALSE(outcome);
      // Compares only the beginning of the message, so an expected text may leave out what follows
      // it.
      EXPECT_EQ(outcome.error().message().substr(0, c.error.size()), c.error) << outcome.error().full();
      EXPECT_FALSE(peer_unreachable(outcome.error())) << "the peer was reached";
    }
    EXPECT_FALSE(fs::exists(files.pending));
    EXPECT_FALSE(fs::exists(files.manifest));
    EXPECT_FALSE(setting("update_last_seq").has_value());
  }
}

// A peer nothing answers for, before anything was fetched, is told apart from every failure of
// what a peer sent: it is no failed verification. The check did not happen either.
TEST_F(UpdateNet, APeerThatCannotBeReachedIsToldApart) {
  ScriptedPeer peer(rt.executor(), release_script(honest()));
  auto config = config_for(peer);
  {
    asio::io_context io;
    // Binding to port 0 finds a free port, and the socket closes at the end of the block, so
    // nothing listens there when the check connects. The scripted peer keeps running at its real
    // address, which is why its connection count stays 0.
    asio::ip::udp::socket unused(io, {asio::ip::make_address("127.0.0.1"), 0});
    config->direct_addrs[peer.id()] = {unused.local_endpoint()};
  }
  // Far below the 20s deadline of the check, so the failed connection ends it and not the
  // deadline, which would give another message.
  config->endpoint_options.transport.handshake_timeout = 1s;
  auto outcome = check(peer, config);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "connect to release peer") << outcome.error().full();
  EXPECT_TRUE(peer_unreachable(outcome.error()));
  EXPECT_FALSE(setting("update_last_checked").has_value());
  EXPECT_EQ(peer.connections(), 0);
}

// A peer lost during the manifest question, the binary question or the download, or silent in
// the middle of the download, is told apart from a release that failed to verify. Nothing is
// staged; what a cut download wrote stays, and the next check takes it up from there.
TEST_F(UpdateNet, APeerLostOnTheWayIsNotAFailedVerification) {
  struct Case {
    const char* name;
    std::function<bool(const Req&)> close_on;  // none: the peer stays, and falls silent
    std::string error;                         // outermost message
    std::uint64_t partial_after;               // bytes the cut download kept
  };
  // The argument serves only for its type; the lambda it returns tests whether a request holds
  // that kind of question.
  const auto is = [](auto tag) {
    return [](const Req& r) { return std::holds_alternative<decltype(tag)>(r.value); };
  };
  // Lets the first range through, so 300000 bytes are on disk before the connection closes.
  const auto past_the_first_range = [](const Req& r) {
    const auto* range = std::get_if<Range>(&r.value);
    return range != nullptr && range->offset > 0;
  };
  // An empty error leaves the message unchecked; that the peer counts as unreachable is still
  // required.
  const std::vector<Case> cases = {
      {"closed at the manifest question", is(Req::GetManifest{}), "", 0},
      {"closed at the binary question", is(Req::HaveBinary{}), "read resp len", 0},
      {"closed during the download", past_the_first_range, "exceeded 5 retries at offset 300000", 300000},
      {"silent during the download", nullptr, "stalled at offset 300000: no response in 300ms after 5 retries",
       300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(files.partial);
    RangeScript ranges = honest(300000);
    if (!c.close_on) {
      // Captures a copy of the honest script before the variable is overwritten, so the call
      // inside reaches the honest script and not itself. The first range is answered and
      // everything behind it meets silence.
      ranges = [ranges](const Range& r) { return r.offset == 0 ? ranges(r) : std::nullopt; };
    }
    ScriptedPeer peer(rt.executor(), release_script(ranges));
    if (c.close_on) peer.set_close_on(c.close_on);
    auto outcome = check(peer);
    ASSERT_FALSE(outcome);
    if (!c.error.empty()) {
      EXPECT_EQ(outcome.error().message(), c.error) << outcome.error().full();
    }
    EXPECT_TRUE(peer_unreachable(outcome.error())) << outcome.error().full();
    EXPECT_FALSE(fs::exists(files.pending));
    EXPECT_FALSE(fs::exists(files.manifest));
    // Here a missing partial counts as 0, because a check that ended before the download need not
    // have created one.
    EXPECT_EQ(fs::exists(files.partial) ? fs::file_size(files.partial) : 0, c.partial_after);
    // Not compared with an absent value, as the reset at the end of the loop writes "0" for the
    // later cases.
    EXPECT_NE(setting("update_last_seq"), std::optional<std::string>("7"));

    // The next check asks only for what is missing, then verifies and stages the whole.
    auto asked = std::make_shared<std::vector<std::uint64_t>>();
    RangeScript honest_ranges = honest(300000);
    peer.set_script(release_script([asked, honest_ranges](const Range& r) {
      asked->push_back(r.offset);
      return honest_ranges(r);
    }));
    auto next = check(peer);
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(*next, CheckOutcome{"0.2.14"});
    ASSERT_FALSE(asked->empty());
    // Proves the resume: the first range asked for starts at 0 or 300000, right behind the bytes
    // that were kept.
    EXPECT_EQ(asked->front(), c.partial_after);
    EXPECT_EQ(read_file(files.pending), release);
    EXPECT_FALSE(fs::exists(files.partial));
    // The successful check recorded 7. Left in place, the next case would find the release already
    // known and never reach the question it is about.
    storage::set_setting(*db, "update_last_seq", "0").value();
    fs::remove(files.pending);
    fs::remove(files.manifest);
  }
}

TEST_F(UpdateNet, AStallingPeerMeetsTheDeadline) {
  struct Case {
    const char* name;
    test::Script script;
  };
  const std::vector<Case> cases = {
      {"choked forever", release_script([](const Range&) {
         return std::optional<Bytes>(frame(Resp{Resp::Choked{60000}}));
       })},
      {"silent on the manifest", [](const Req&) { return std::optional<Bytes>(); }},
      {"silent on the binary question", [this](const Req& r) {
         return std::holds_alternative<Req::HaveBinary>(r.value) ? std::optional<Bytes>()
                                                                 : release_script(honest())(r);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(files.pending);
    // Each round ends with the release staged and recorded; without the reset the next check would
    // find nothing new and never stall.
    storage::set_setting(*db, "update_last_seq", "0").value();
    ScriptedPeer peer(rt.executor(), c.script);
    auto config = config_for(peer);
    config->check_deadline = 1500ms;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = check(peer, config);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().full(), "update check timed out after 1500ms");
    EXPECT_TRUE(peer_unreachable(outcome.error())) << "the peer never finished answering";
    // Below the default deadline of 20s, so passing shows that the shortened one took effect.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // The stopped check gives its turn back: the next one runs.
    peer.set_script(release_script(honest()));
    // Runs with a fresh config but on the same lock and files. Had the stopped check kept its
    // turn, this one would wait until its own deadline.
    auto next = check(peer);
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(*next, CheckOutcome{"0.2.14"});
  }
}

TEST_F(UpdateNet, ChecksAtOnceTakeTurns) {
  ScriptedPeer peer(rt.executor(), release_script(honest(200000)));
  auto config = config_for(peer);
  // Spawned with futures because rt.run blocks until its task is done, and the two checks would
  // then never overlap.
  auto a = asio::co_spawn(rt.executor(), check_for_update(config, peer.id()), asio::use_future);
  auto b = asio::co_spawn(rt.executor(), check_for_update(config, peer.id()), asio::use_future);
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error().full();
  ASSERT_TRUE(rb) << rb.error().full();
  // One staged it, the other then met the recorded release.
  EXPECT_EQ(ra->has_value() + rb->has_value(), 1);
  EXPECT_EQ(read_file(files.pending), release);
}

TEST_F(UpdateNet, ACheckWaitsForTheLockOfAnotherProcess) {
  ScriptedPeer peer(rt.executor(), release_script(honest()));
  // The string is made before the fork, so the child needs no allocation; another thread may have
  // held the allocator's lock at that moment.
  const std::string lock_path = files.lock.string();
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Only system calls in the child of a threaded process.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    // flock blocks here if a probe of the parent holds the lock just then. _exit skips the exit
    // handlers and buffered output copied from the parent.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    for (;;) ::pause();
  }
  // Until the other process holds the lock.
  for (int i = 0; i < 500; ++i) {
    auto probe = StagingLock::try_acquire(files.lock);
    // A probe that succeeds without a lock means that another process holds it. One that gets the
    // lock came before the child; it gives it up at the end of the round. The loop lasts at most
    // about 500 * 10ms = 5s.
    if (probe && !*probe) break;
    std::this_thread::sleep_for(10ms);
  }
  auto config = config_for(peer);
  config->check_deadline = 800ms;
  auto blocked = check(peer, config);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().full(), "update check timed out after 800ms");
  // The text is the same as for a stalling peer, so this flag is what separates waiting for the
  // turn from waiting for a peer.
  EXPECT_FALSE(peer_unreachable(blocked.error())) << "no peer was asked";
  EXPECT_EQ(peer.connections(), 0);

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The kernel drops a flock when its holder dies, and waitpid has confirmed the death, so this
  // check finds the lock free.
  auto after = check(peer);
  ASSERT_TRUE(after) << after.error().full();
  EXPECT_EQ(*after, CheckOutcome{"0.2.14"});
}

TEST_F(UpdateNet, GossipTriesTheNewestFriendsThenTheReleasePeer) {
  ScriptedPeer failing(rt.executor(), [](const Req&) { return std::optional<Bytes>(frame(Resp{Resp::Error{"down"}})); });
  ScriptedPeer older(rt.executor(), release_script(honest()));
  ScriptedPeer release_peer(rt.executor(), release_script(honest()));
  auto config = config_for(failing);
  // config_for knows only the failing peer; the two others need an address here, or a wrong choice
  // of peer would look like a failed connection.
  config->direct_addrs[older.id()] = {older.socket()};
  config->direct_addrs[release_peer.id()] = {release_peer.socket()};
  auto blacklist = std::make_shared<GossipBlacklist>();
  // The newest version offered is 0.3.0, by the peer that refuses. The friend at 0.2.14 could
  // serve the release but is passed over, and the release peer is asked next.
  std::vector<SeederCandidate> candidates = {
      {failing.id(), "0.3.0"}, {older.id(), "0.2.14"}, {release_peer.id(), "0.2.13"}};
  auto outcome = rt.run(try_gossip_seeders(config, candidates, release_peer.id(), blacklist), 60s);
  ASSERT_TRUE(outcome) << outcome.error().full();
  EXPECT_EQ(*outcome, CheckOutcome{"0.2.14"});
  EXPECT_EQ(failing.connections(), 1);
  EXPECT_EQ(older.connections(), 0);  // an older version than the newest offered is not tried
  // Three connections make a full check with staging, so the release came from this peer.
  EXPECT_EQ(release_peer.connections(), 3);
  // A failed seeder is recorded in the shared blacklist, which outlives this round of gossip.
  EXPECT_TRUE(blacklist->until.contains(failing.id()));
}

}  // namespace
}  // namespace talvex::update_client
