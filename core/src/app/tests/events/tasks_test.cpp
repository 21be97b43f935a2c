/*
 * Checks the update tasks from both ends: the functions that put an outcome into the UI state are
 * called directly, and the check coroutines run against peers on loopback. Those coroutines run on
 * the fixture's Runtime, while the test's thread pumps Qt events until the state shows what it
 * waits for. A test sets the flag, notice or state it will wait on before it spawns a check, or
 * the wait could end on an older value. One more test uses the Runtime alone, to show that slow
 * work does not hold up handlers queued on its worker.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include "../core_log.hpp"
#include "../../../update_client/tests/scripted_peer.hpp"
#include "events_fixture.hpp"
#include "talvex/app/events/update_tasks.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/run_on.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/testing/loopback_endpoint.hpp"
#include "talvex/update/testing/test_signer.hpp"
#include "talvex/update_client/client.hpp"
#include "talvex/update_client/gossip.hpp"
#include "talvex/update_seeder/seeder.hpp"

namespace talvex::app {
namespace {

using testing::ControllerTest;
using testing::CoreLog;
using testing::peer;

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using talvex::testing::read_file;
using talvex::testing::write_file;

// The program's own seeder on loopback, serving a newer build with its signed manifest.
class NewerBuild {
 public:
  // Both files must be on disk before the seeder is spawned with their paths. The accept loop and
  // the seeder are joined by a channel: the loop sends each connection with its remote id, the
  // seeder receives them.
  NewerBuild(Runtime& runtime, const std::filesystem::path& dir) : runtime_(runtime) {
    std::filesystem::create_directories(dir);
    const auto exe = dir / "talvex-desktop";
    binary.resize(300000);
    // The second term keeps the pattern from repeating every 256 bytes: bytes 0 and 256 are both
    // 0, but byte 512 is 1, as 512 * 13 ends in a zero byte and 512 / 509 adds 1. So a piece
    // written at a wrong offset is likely to show when the staged file is compared.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
    write_file(exe, binary);
    update::ManifestBody body;
    body.spec_version = 2;
    body.manifest_seq = 3;
    body.version = "0.2.14";
    // Hash and size are taken from the very bytes written above; a change to the binary after this
    // point would no longer match its manifest.
    crypto_hash_sha256(body.sha256.data(), binary.data(), binary.size());
    body.built_at = 1000;
    body.expires_at = 4000000000;
    body.binary_size = binary.size();
    body.target_triple = std::string(update::kOwnTargetTriple);
    body.channel = "stable";
    write_file(dir / "talvex-desktop.manifest",
               update::encode_manifest_envelope(update::testing::signed_envelope(body, {0, 2})));
    endpoint_ = talvex::testing::loopback_endpoint(runtime.executor(), std::string(update::kUpdateAlpn));
    auto [tx, rx] = net::make_channel<net::SeederConnection>();
    runtime.spawn(update_seeder::run_update_seeder(std::move(rx), exe, dir / "talvex-desktop.manifest",
                                                   runtime.slow_executor()));
    // Endpoint and sender are parameters, not captures: the lambda object is gone at the end of
    // this statement, while parameters live in the coroutine's own frame.
    runtime.spawn([](p2p::Endpoint e, net::Sender<net::SeederConnection> tx) -> asio::awaitable<void> {
      // An incoming connection that comes to nothing is skipped and the loop goes on; it ends only
      // when accept() yields nothing.
      while (auto incoming = co_await e.accept()) {
        if (auto c = co_await incoming->connection()) tx.send({*c, c->remote_id()});
      }
    }(endpoint_, tx));
  }
  // A destructor cannot co_await, so the close is spawned and not waited for. It gets its own copy
  // of the endpoint, since the member is gone once the destructor returns.
  ~NewerBuild() {
    runtime_.spawn([](p2p::Endpoint e) -> asio::awaitable<void> { co_await e.close(); }(endpoint_));
  }
  p2p::EndpointId id() const { return endpoint_.id(); }
  asio::ip::udp::endpoint socket() const { return endpoint_.bound_addrs().at(0); }

  // Public so that tests can compare the staged file with it, byte for byte.
  Bytes binary;

 private:
  // Held by reference and used by the destructor, so the Runtime must outlive this object; here it
  // is a fixture member and the builds are locals of the test bodies.
  Runtime& runtime_;
  p2p::Endpoint endpoint_;
};

class TasksTest : public ControllerTest {
 protected:
  void SetUp() override { setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1); }  // no network beyond loopback

  // A client of the running build 0.2.13 that reaches `peers` on loopback.
  std::shared_ptr<update_client::UpdateClientConfig> client_config(const std::vector<const NewerBuild*>& peers) {
    auto config = std::make_shared<update_client::UpdateClientConfig>();
    config->executor = runtime.executor();
    config->endpoint_options.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
    // Maps each peer's id to its loopback socket; a test may add further entries to the returned
    // config, as the one for unreachable peers does.
    for (const auto* p : peers) config->direct_addrs[p->id()] = {p->socket()};
    // The tests find the staged release beside this path, as "talvex-desktop.new". The seeder's
    // files lie in a subdirectory, so the two do not meet.
    config->exe = dir.path() / "talvex-desktop";
    // One below the 0.2.14 that NewerBuild and forging_peer announce, so their manifests count as
    // newer.
    config->own_version = "0.2.13";
    config->db = [db = shared.db](const std::function<void(storage::Connection&)>& fn) { db->with(fn); };
    config->gossip_jitter_max = 0s;
    // Shorter than the 30 s pump_until allows by default, so a check that runs into it can still
    // show its outcome before the test gives up.
    config->check_deadline = 20s;
    return config;
  }
  // Every value update_state took, in order.
  void watch_update_state() {
    // The lambda holds its own share of the list, because the state comes from the base class and
    // so outlives this class's members.
    QObject::connect(state.get(), &ui::AppState::update_stateChanged,
                     [this, seen = seen_states] { seen->push_back(state->update_state()); });
  }
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds limit = 30s) {
    // The condition is tested before the clock, so one that already holds returns true without
    // pumping, and what the last turn of events brought still counts. The 20 ms cap one turn, so
    // the limit is checked again soon even when events keep coming.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  // Being a member of the derived class, it is destroyed before everything the base fixture holds,
  // such as the state and the directory that the spawned tasks use.
  Runtime runtime;
  std::shared_ptr<std::vector<int>> seen_states = std::make_shared<std::vector<int>>();
};

// A worker busy for long holds the handlers it queued (the network's turns among them): slow work
// goes to the slow-work thread, and what the worker queued runs meanwhile.
TEST(RuntimeTest, SlowWorkLeavesTheWorkerFree) {
  Runtime runtime;
  auto queued_handler_ran = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<bool> {
        // Shared with the posted handler, which may still be queued when the wait has timed out
        // and this coroutine's frame is gone.
        auto ran = std::make_shared<std::promise<void>>();
        auto ran_future = ran->get_future();
        asio::post(co_await asio::this_coro::executor, [ran] { ran->set_value(); });
        auto wait = [&ran_future] { return ran_future.wait_for(10s) == std::future_status::ready; };
        // The wait borrows ran_future from this frame, which stays in place while the coroutine is
        // suspended here. If the wait held the worker instead, the posted handler could not run
        // and the result would be false after 10 s.
        co_return co_await run_on(runtime.slow_executor(), std::move(wait));
      },
      asio::use_future);
  // Blocks until the coroutine has ended, which also keeps the runtime it refers to in scope; an
  // exception thrown inside is rethrown here.
  EXPECT_TRUE(queued_handler_ran.get());
}

// The steps share one state and build on each other, so their order matters: the text set by the
// blocked step, for instance, is what the staged step must leave alone.
TEST_F(TasksTest, UpdateOutcomesOnTheUi) {
  update_progress_on_ui(*state, 0.25);
  EXPECT_EQ(state->update_state(), ui::UpdateState::Downloading);
  EXPECT_FLOAT_EQ(state->update_progress(), 0.25f);
  update_blocked_on_ui(*state, "peer unreachable");
  EXPECT_EQ(state->update_state(), ui::UpdateState::Blocked);
  EXPECT_EQ(state->update_status(), QStringLiteral("peer unreachable"));
  // Set so that the staging below has something to clear: a newly staged release ends a snooze.
  state->set_update_snoozed(true);
  update_staged_on_ui(*state, "0.2.14");
  EXPECT_TRUE(state->update_ready());
  EXPECT_EQ(state->update_version(), QStringLiteral("0.2.14"));
  EXPECT_EQ(state->update_state(), ui::UpdateState::Ready);
  EXPECT_FLOAT_EQ(state->update_progress(), 1.0f);
  EXPECT_FALSE(state->update_snoozed());
  EXPECT_EQ(state->update_status(), QStringLiteral("peer unreachable")) << "a failure's text stays";
  update_idle_on_ui(*state);
  EXPECT_EQ(state->update_state(), ui::UpdateState::Idle);
  EXPECT_FLOAT_EQ(state->update_progress(), 0.0f);
  // Going idle resets the state and the bar, but does not withdraw the release that was staged.
  EXPECT_TRUE(state->update_ready());

  // The manual check: the outermost message only; snooze left alone; the dialog refreshed.
  state->set_update_checking(true);
  state->set_update_snoozed(true);
  Result<update_client::CheckOutcome> failed = fail(Error("deep cause").context("connect release peer"));
  manual_check_done_on_ui(*state, failed, shared);
  EXPECT_FALSE(state->update_checking());
  EXPECT_EQ(state->update_state(), ui::UpdateState::Blocked);
  EXPECT_EQ(state->update_status(), QStringLiteral("connect release peer"));
  EXPECT_EQ(state->update_notice(), QString());
  EXPECT_EQ(state->current_version(), QStringLiteral("0.2.13"));
  manual_check_done_on_ui(*state, update_client::CheckOutcome(std::string("0.2.15")), shared);
  EXPECT_EQ(state->update_version(), QStringLiteral("0.2.15"));
  EXPECT_EQ(state->update_state(), ui::UpdateState::Ready);
  EXPECT_TRUE(state->update_snoozed());
  EXPECT_EQ(state->update_notice(), QString());
  // An outcome without a version means that nothing newer was found: the state goes from Ready to
  // Idle and the dialog says so.
  manual_check_done_on_ui(*state, update_client::CheckOutcome(), shared);
  EXPECT_EQ(state->update_state(), ui::UpdateState::Idle);
  EXPECT_EQ(state->update_notice(), QStringLiteral("No newer release found."));

  // A release peer that could not be reached verified nothing: a line in the dialog, no alarm,
  // the state as it was. A later check that reaches a peer takes the line away.
  state->set_update_status({});
  state->set_update_checking(true);
  // Built like the failure above, a cause with one context; the kind alone makes it a notice
  // instead of the blocked state.
  Result<update_client::CheckOutcome> unreachable =
      fail(Error("peer unreachable").context("connect to release peer").with_kind(ErrorKind::Unreachable));
  manual_check_done_on_ui(*state, unreachable, shared);
  EXPECT_FALSE(state->update_checking());
  EXPECT_EQ(state->update_state(), ui::UpdateState::Idle);
  EXPECT_EQ(state->update_status(), QString());
  EXPECT_EQ(state->update_notice(), QStringLiteral("Could not reach the release peer."));
  update_unreachable_on_ui(*state);
  update_idle_on_ui(*state);
  EXPECT_EQ(state->update_notice(), QString()) << "the background check reached the peer";
  update_unreachable_on_ui(*state);
  EXPECT_EQ(state->update_state(), ui::UpdateState::Idle);
  update_staged_on_ui(*state, "0.2.16");
  EXPECT_EQ(state->update_notice(), QString());
  manual_check_done_on_ui(*state, update_client::CheckOutcome(), shared);
  update_idle_on_ui(*state);
  EXPECT_EQ(state->update_notice(), QStringLiteral("No newer release found.")) << "only the unreachable line goes";

  // A peer lost during the download: its bar goes with it; a staged release stays offered.
  update_progress_on_ui(*state, 0.4);
  // This error has no context, so the kind must decide here too: Downloading at 0.4 becomes Idle
  // at 0.
  manual_check_done_on_ui(*state, fail(Error("exceeded 5 retries at offset 100000").with_kind(ErrorKind::Unreachable)),
                          shared);
  EXPECT_EQ(state->update_state(), ui::UpdateState::Idle);
  EXPECT_FLOAT_EQ(state->update_progress(), 0.0f);
  EXPECT_EQ(state->update_status(), QString());
  update_staged_on_ui(*state, "0.2.16");
  update_unreachable_on_ui(*state);
  EXPECT_EQ(state->update_state(), ui::UpdateState::Ready);
  EXPECT_FLOAT_EQ(state->update_progress(), 1.0f);
}

TEST_F(TasksTest, TheManualCheckShowsItsProgressAndEndsOnItsOutcome) {
  NewerBuild seeder(runtime, dir.path() / "seeder");
  // Connected before the check is spawned, so that its first change is not missed.
  watch_update_state();
  // The wait below ends when this flag falls, so it must be up before the check starts.
  state->set_update_checking(true);
  runtime.spawn(manual_update_check(window, shared, client_config({&seeder}), seeder.id()));
  ASSERT_TRUE(pump_until([&] { return !state->update_checking(); }));
  // Stops the test here if nothing was recorded, as front() and back() need a list that is not
  // empty.
  ASSERT_FALSE(seen_states->empty());
  EXPECT_EQ(seen_states->front(), 1) << "progress first";
  EXPECT_EQ(seen_states->back(), 2) << state->update_status().toStdString();
  EXPECT_EQ(state->update_version(), QStringLiteral("0.2.14"));
  EXPECT_EQ(read_file(dir.path() / "talvex-desktop.new"), seeder.binary);
}

TEST_F(TasksTest, TheCheckLoopStagesFromAFriendAndReportsAnUnreachablePeer) {
  NewerBuild seeder(runtime, dir.path() / "seeder");
  auto config = client_config({&seeder});
  auto blacklist = std::make_shared<update_client::GossipBlacklist>();
  // The friend's version is the loop's only lead: no release peer is passed below.
  shared.peer_versions->set({{seeder.id(), "0.2.14"}});
  runtime.spawn(update_check_loop(window, config, shared.peer_versions, blacklist, std::nullopt, {0ms, 1h}));
  ASSERT_TRUE(pump_until([&] { return state->update_state() == ui::UpdateState::Ready; })) << state->update_status().toStdString();
  EXPECT_EQ(state->update_version(), QStringLiteral("0.2.14"));
  EXPECT_EQ(read_file(dir.path() / "talvex-desktop.new"), seeder.binary);
}

// An update peer that answers GetManifest with a manifest whose first signature was broken on
// the way.
update_client::test::ScriptedPeer forging_peer(Runtime& runtime) {
  // No binary stands behind this manifest, so its hash is left unset; the check is meant to end at
  // the signature.
  update::ManifestBody body;
  body.spec_version = 2;
  body.manifest_seq = 3;
  body.version = "0.2.14";
  body.built_at = 1000;
  body.expires_at = 4000000000;
  body.binary_size = 300000;
  body.target_triple = std::string(update::kOwnTargetTriple);
  body.channel = "stable";
  auto envelope = update::testing::signed_envelope(body, {0, 2});
  // One bit is flipped after signing, so the body and the other signature stay as they were made.
  envelope.signatures[0].sig[10] ^= 0x01;
  // Every request gets the same answer. The envelope is captured by value, since the peer outlives
  // this function.
  return update_client::test::ScriptedPeer(runtime.executor(), [envelope](const update::UpdateRequest&) {
    return std::optional<Bytes>(update_client::test::frame(update::UpdateResponse{update::UpdateResponse::Manifest{envelope}}));
  });
}

// A port on loopback that nothing listens on.
asio::ip::udp::endpoint unused_port() {
  asio::io_context io;
  asio::ip::udp::socket socket(io, {asio::ip::make_address("127.0.0.1"), 0});
  return socket.local_endpoint();  // free again once the socket goes
}

// The loop and the check by hand tell a release peer they could not reach (nothing answers at
// its address) from one whose manifest failed to verify: the first is logged and a line of the
// updates dialog, the second the blocked state, as before.
TEST_F(TasksTest, AnUnreachableReleasePeerIsNoAlarmAndABadSignatureIs) {
  const auto gone = peer(40).id;
  auto config = client_config({});
  config->direct_addrs[gone] = {unused_port()};
  // Bounds the wait for an address that never answers, well inside pump_until's 30 s.
  config->endpoint_options.transport.handshake_timeout = 2s;
  auto blacklist = std::make_shared<update_client::GossipBlacklist>();
  for (const bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "by hand" : "loop");
    CoreLog log;
    // Cleared in each pass, or the second would end at once on the line the first left behind.
    state->set_update_notice({});
    if (by_hand) {
      state->set_update_checking(true);
      runtime.spawn(manual_update_check(window, shared, config, gone));
    } else {
      runtime.spawn(update_check_loop(window, config, shared.peer_versions, blacklist, gone, {0ms, 1h}));
    }
    ASSERT_TRUE(pump_until([&] { return !state->update_notice().isEmpty(); }));
    EXPECT_EQ(state->update_notice(), QStringLiteral("Could not reach the release peer."));
    EXPECT_EQ(state->update_state(), ui::UpdateState::Idle);
    EXPECT_EQ(state->update_status(), QString());
    EXPECT_FALSE(state->update_checking());
    // Logged both by the loop and by hand, unlike the bad signature below; only the start of the
    // line is compared, as the rest depends on how the connection failed.
    EXPECT_TRUE(log.has("update check failed: connect to release peer: "));
  }

  auto forger = forging_peer(runtime);
  config->direct_addrs[forger.id()] = {forger.socket()};
  for (const bool by_hand : {false, true}) {
    SCOPED_TRACE(by_hand ? "by hand" : "loop");
    CoreLog log;
    // Back to Idle in each pass, so that the wait for Blocked cannot be met by the pass before.
    state->set_update_state(ui::UpdateState::Idle);
    state->set_update_status({});
    if (by_hand) {
      state->set_update_checking(true);
      runtime.spawn(manual_update_check(window, shared, config, forger.id()));
    } else {
      runtime.spawn(update_check_loop(window, config, shared.peer_versions, blacklist, forger.id(), {0ms, 1h}));
    }
    ASSERT_TRUE(pump_until([&] { return state->update_state() == ui::UpdateState::Blocked; }));
    EXPECT_EQ(state->update_status().toStdString(), "manifest signature invalid");
    // The check by hand shows its failure in the panel alone, as before.
    EXPECT_EQ(log.has("update check failed: manifest signature invalid"), !by_hand);
    if (by_hand) {
      EXPECT_EQ(state->update_notice(), QString());
    }
  }
}

TEST_F(TasksTest, PeerVersionsAreSeederCandidates) {
  std::map<EndpointId, std::string> versions{{peer(2).id, "0.2.14"}, {peer(3).id, "0.2.13"}};
  auto candidates = collect_peer_versions(versions);
  // Both entries count, also the 0.2.13 that is no newer than the running build: versions are not
  // filtered at this step.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_TRUE(collect_peer_versions({}).empty());
}

}  // namespace
}  // namespace talvex::app
