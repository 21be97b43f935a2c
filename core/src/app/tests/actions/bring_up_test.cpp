// The bring-up after unlock: profile, username dialog, tour and the network side.
#include "fixture.hpp"
#include "talvex/app/actions/executable_hash.hpp"
#include <sodium.h>

#include <algorithm>
#include <fstream>

#include "talvex/app/invite_link.hpp"
#include "talvex/log.hpp"
#include "talvex/net/identity_seed.hpp"

#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/friends.hpp"

namespace talvex::app::testing {
namespace {

class BringUpTest : public ActionsTest {
 protected:
  void TearDown() override { unsetenv("TALVEX_NAME_PEER"); }
  void unlock() {
    if (!created_) {
      shared.db->with([](storage::Connection& db) { ASSERT_TRUE(storage::create_identity(db, "pw", kLightKdf)); });
      created_ = true;
    }
    app.set_passphrase_input("pw");
    app.unlock_account();
    ASSERT_TRUE(derivation_done());
    ASSERT_EQ(app.screen(), ui::AppScreen::Main);
  }

 private:
  bool created_ = false;
};

TEST_F(BringUpTest, WithoutARegistryNoUsernameIsAsked) {
  unsetenv("TALVEX_NAME_PEER");
  unlock();
  EXPECT_FALSE(app.username_registry_available());
  EXPECT_FALSE(app.username_open());
  EXPECT_FALSE(app.username_required());
  EXPECT_TRUE(app.tour_visible());
}

TEST_F(BringUpTest, AnUnreachableRegistryLetsTheMandatoryDialogGo) {
  name_an_unreachable_registry();
  unlock();
  ASSERT_TRUE(app.username_required());
  app.set_username_input("blue_cat");
  app.register_username();
  EXPECT_TRUE(app.username_busy());
  ASSERT_TRUE(pump_until([&] { return !app.username_busy(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(app.username_status().startsWith("connect to name peer")) << app.username_status().toStdString();
  EXPECT_FALSE(app.username_required());
  app.close_username_dialog();
  EXPECT_FALSE(app.username_open());
  // The next unlock asks again, and a new attempt is not refused as still in flight.
  app.sign_out();
  unlock();
  EXPECT_TRUE(app.username_required());
  EXPECT_TRUE(app.username_open());
  app.set_username_input("blue_cat");
  app.register_username();
  EXPECT_TRUE(app.username_busy());
}

TEST_F(BringUpTest, SignOutEndsARegistrationInFlight) {
  name_an_unreachable_registry();
  unlock();
  app.set_username_input("blue_cat");
  app.register_username();
  ASSERT_TRUE(app.username_busy());
  app.sign_out();
  EXPECT_FALSE(app.username_busy());
  EXPECT_EQ(app.username_status(), "");
  unlock();
  // The old attempt's failure arrives after the new unlock and changes nothing there.
  app.set_username_input("red_fox");
  app.register_username();
  EXPECT_EQ(app.username_status(), "Registering…");
}

// The copies of the seed that the bring-up hands to the endpoint task and a registration hands
// to its task are wiped once the endpoint has its own and once the registration has ended.
// A sign-out right after the next unlock ends a run that binds only later, once the run before
// has closed. What that run reports comes after the sign-out and is dropped where it reaches the
// UI thread: its endpoint's id is not taken as our own, and an invite that waits for the network
// stays for the next unlock.
TEST_F(BringUpTest, ARunEndedBeforeItBindsReachesNothingAfterTheSignOut) {
  CoreLog log;
  unlock();
  app.sign_out();
  unlock();
  app.sign_out();
  ASSERT_TRUE(set_pending_invite("talvex://add/@waiting"));
  EXPECT_TRUE(pump_until([&] { return log.has("events of run 2 dropped"); }, std::chrono::seconds(20)));
  EXPECT_FALSE(shared.my_id->get().has_value());
  EXPECT_TRUE(app.own_endpoint_id().isEmpty());
  EXPECT_FALSE(app.add_friend_open());
  EXPECT_TRUE(take_pending_invite_text().has_value());
}

TEST_F(BringUpTest, NoCopyOfTheSeedOutlivesItsUse) {
  name_an_unreachable_registry();
  const std::size_t before = net::IdentitySeed::holders();
  unlock();
  ASSERT_TRUE(pump_until([&] { return !app.own_endpoint_id().isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(net::IdentitySeed::holders(), before);
  app.set_username_input("blue_cat");
  app.register_username();
  EXPECT_EQ(net::IdentitySeed::holders(), before + 1);  // the registration signs with it
  ASSERT_TRUE(pump_until([&] { return !app.username_busy(); }, std::chrono::seconds(30)));
  EXPECT_EQ(net::IdentitySeed::holders(), before);
  app.sign_out();
  EXPECT_EQ(net::IdentitySeed::holders(), before);
}

TEST_F(BringUpTest, NoNameAndARegistryOpenTheMandatoryUsernameDialog) {
  name_an_unreachable_registry();
  unlock();
  EXPECT_EQ(app.own_nickname(), "");
  EXPECT_EQ(app.own_initial(), "?");
  EXPECT_EQ(app.own_username_label(), "");
  EXPECT_TRUE(app.username_registry_available());
  EXPECT_TRUE(app.username_open());
  EXPECT_TRUE(app.username_required());
  EXPECT_FALSE(app.tour_visible());  // the username comes first
  EXPECT_TRUE(app.backup_reminder());
  EXPECT_EQ(app.own_endpoint_id(), "");
  EXPECT_TRUE(shared.net_tx->get().has_value());
}

TEST_F(BringUpTest, ProfileFriendsAndTour) {
  put_setting("nickname", " Ann ");
  put_setting("my_username", "ann_b");
  put_setting("tutorial_completed", "yes");  // only "1" counts
  shared.db->with([](storage::Connection& db) {
    ASSERT_TRUE(storage::accept_request(db, peer_id(4), "zed"));
    ASSERT_TRUE(storage::accept_request(db, peer_id(5), "Bob"));
  });
  unlock();
  EXPECT_EQ(app.own_nickname(), "Ann");
  EXPECT_EQ(app.own_initial(), "A");
  EXPECT_EQ(app.own_username_label(), "@ann_b");
  EXPECT_EQ(app.own_username(), "ann_b");
  EXPECT_FALSE(app.username_required());
  EXPECT_FALSE(app.username_open());
  EXPECT_TRUE(app.tour_visible());
  EXPECT_EQ(app.tour_step(), ui::TourStep::Profile);
  frame();
  EXPECT_EQ(shared.contact_order->get(), (std::vector<EndpointId>{peer_id(5), peer_id(4)}));
  EXPECT_EQ(app.contacts_model().rows().size(), 2u);

  // The endpoint comes up and reports its id through the pump.
  const auto expected = QString::fromStdString(records::endpoint_id_hex(*shared.identity_key->with(
      [](std::optional<storage::IdentityKey>& k) { return std::optional<EndpointId>(k->public_key()); })));
  EXPECT_TRUE(pump_until([&] { return app.own_endpoint_id() == expected; }));
}

TEST_F(BringUpTest, UiDebugModeSuppressesTheTour) {
  put_setting("my_username", "ann_b");
  setenv("TALVEX_UI_DEBUG", "1", 1);
  unlock();
  unsetenv("TALVEX_UI_DEBUG");
  EXPECT_FALSE(app.tour_visible());
}

TEST_F(BringUpTest, ExecutableHash) {
  // Read in chunks: sizes around and across the chunk boundaries give the one-shot digest.
  for (const std::size_t size : {std::size_t{0}, std::size_t{13}, std::size_t{64} << 10, (std::size_t{3} << 20) + 12345}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    std::ofstream(exe, std::ios::binary | std::ios::trunc) << bytes;
    std::array<std::uint8_t, 32> expected{};
    crypto_hash_sha256(expected.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    auto digest = hash_executable(exe);
    ASSERT_TRUE(digest.has_value()) << digest.error().full();
    EXPECT_EQ(*digest, expected);
  }
  EXPECT_EQ(hash_executable(std::nullopt).error().full(),
            "locate current_exe for self-hash: the executable's path is unknown");
  EXPECT_EQ(hash_executable(dir.path() / "gone").error().message(),
            "read " + (dir.path() / "gone").string() + " for self-hash");
}

TEST_F(BringUpTest, TheSeederStartsOnlyWithAStagedManifest) {
  {
    CoreLog log;
    unlock();
    EXPECT_TRUE(log.has("no seeder manifest on disk; in-process update seeder disabled"));
  }
  app.sign_out();
  // A manifest that does not verify: the seeder starts, then gives up with one warning.
  std::ofstream(exe.string() + ".manifest") << "not a manifest";
  CoreLog log;
  app.set_passphrase_input("pw");
  app.unlock_account();
  ASSERT_TRUE(derivation_done());
  ASSERT_EQ(app.screen(), ui::AppScreen::Main);
  EXPECT_FALSE(log.has("no seeder manifest on disk"));
  EXPECT_TRUE(pump_until([&] { return log.has("update seeder exited: "); }));
}

}  // namespace
}  // namespace talvex::app::testing
