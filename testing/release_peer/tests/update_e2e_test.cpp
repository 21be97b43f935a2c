// End to end on loopback with real processes: the test release peer, a client at version
// 0.2.13 staging beside its own executable, and talvex-swap swapping in the new build. The
// main case goes through a real relay, the client knowing the release peer by id alone.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "peer_process.hpp"
#include "relay_process.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/update/manifest.hpp"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPeerKey = "1111111111111111111111111111111111111111111111111111111111111111";

using talvex::testing::read_file;
using talvex::testing::write_file;


class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The general relay is a dead port: the release peer is reached through the release relay.
    ::setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    ::unsetenv("TALVEX_RELEASE_RELAY");
    dir = fs::temp_directory_path() / ("talvex-update-e2e-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "served");
    exe = dir / "talvex-desktop";
    fs::copy_file(TALVEX_E2E_CLIENT, exe);
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    old_build = read_file(exe);
    // The new build: a small program, padded so that it travels in several ranges.
    new_build = read_file(TALVEX_FAKE_NEW_BUILD);
    new_build.resize(2500000, 0x5A);
    served = dir / "served" / "talvex-desktop";
    write_file(served, new_build);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<testing::PeerProcess> start_peer(std::vector<std::string> knobs) {
    std::vector<std::string> args = {"--key", kPeerKey, "--binary", served.string(), "--version", "0.2.14", "--seq", "5"};
    args.insert(args.end(), knobs.begin(), knobs.end());
    auto peer = std::make_unique<testing::PeerProcess>(TALVEX_RELEASE_PEER_BIN, args);
    ::setenv("TALVEX_RELEASE_PEER", records::endpoint_id_hex(peer->id()).c_str(), 1);
    return peer;
  }

  // Runs the client to its end; its exit status and what it printed. Given the peer, the
  // client dials its socket directly; else it has the peer's id and the release relay only.
  std::pair<int, std::string> run_client(const testing::PeerProcess* direct, bool swap) {
    const fs::path out = dir / "client.out";
    std::string command = "'" + exe.string() + "' --db '" + (dir / "db.sqlite").string() + "'";
    if (direct != nullptr) command += " --peer-socket 127.0.0.1:" + std::to_string(direct->socket().port());
    if (swap) command += " --swap '" + std::string(TALVEX_SWAP_BIN) + "'";
    command += " > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, talvex::testing::read_text(out)};
  }

  fs::path staged(const char* suffix) const { return exe.string() + suffix; }

  fs::path dir, exe, served;
  Bytes old_build, new_build;
};

TEST_F(UpdateEndToEnd, FindsDownloadsResumesStagesAndSwapsThroughTheRelay) {
  relay::testing::RelayProcess relay;
  ::setenv("TALVEX_RELEASE_RELAY", relay.url().c_str(), 1);
  // The release peer drops the first download after one range.
  auto peer = start_peer({"--relay", relay.url(), "--close-after-ranges", "1"});
  auto [first_status, first] = run_client(nullptr, false);
  EXPECT_EQ(first_status, 1) << first;
  EXPECT_NE(first.find("outcome: error: exceeded 5 retries at offset 1048576"), std::string::npos) << first;
  ASSERT_TRUE(fs::exists(staged(".new.partial")));
  EXPECT_EQ(fs::file_size(staged(".new.partial")), 1048576u);
  EXPECT_FALSE(fs::exists(staged(".new")));

  auto [status, output] = run_client(nullptr, true);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("resuming chunked download at offset 1048576"), std::string::npos) << output;
  EXPECT_NE(output.find("outcome: staged 0.2.14"), std::string::npos) << output;
  EXPECT_NE(output.find("swap started"), std::string::npos) << output;

  // talvex-swap waits for the client to exit, verifies, swaps and starts the new build.
  const fs::path started = exe.string() + ".started";
  for (int i = 0; i < 1000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(started)) << output;
  EXPECT_EQ(talvex::testing::read_text(started), "argc=1\n");
  EXPECT_EQ(read_file(exe), new_build);
  EXPECT_EQ(read_file(staged(".bak")), old_build);
  EXPECT_FALSE(fs::exists(staged(".new")));
  EXPECT_FALSE(fs::exists(staged(".new.partial")));
  EXPECT_FALSE(fs::exists(staged(".swap-status")));
  // The manifest of the running build stays beside it for the seeder.
  auto envelope = update::decode_manifest_envelope(read_file(staged(".manifest")));
  ASSERT_TRUE(envelope);
  update::Sha256 digest{};
  crypto_hash_sha256(digest.data(), new_build.data(), new_build.size());
  EXPECT_EQ(update::verify_manifest(*envelope).value().sha256, digest);
}

TEST_F(UpdateEndToEnd, RefusedReleasesStageAndInstallNothing) {
  struct Case {
    const char* knob;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"--tamper", "binary hash mismatch after chunked download"},
      {"--single-signature",
       "manifest signature invalid: threshold not met: 1 distinct valid signature(s), need 2"},
      {"--expired", "manifest expired: expires_at="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knob);
    fs::remove(dir / "db.sqlite");
    auto peer = start_peer({c.knob});
    auto [status, output] = run_client(peer.get(), true);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("outcome: error: " + c.error), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(staged(".new")));
    EXPECT_FALSE(fs::exists(staged(".new.partial")));
    EXPECT_FALSE(fs::exists(staged(".manifest")));
    EXPECT_EQ(read_file(exe), old_build);
    EXPECT_FALSE(fs::exists(exe.string() + ".started"));
  }
}

}  // namespace
}  // namespace talvex
