// The first-use tour with the real handlers and store. The bring-up asks for a username first
// while the account has none, so the tour comes with the first unlock once a username is
// there, and never again once it was skipped or finished.
#include "talvex/testing/temp_dir.hpp"
#include "registry.hpp"

namespace talvex::app::screens {
namespace {

enum class Ending { skip, finish };

// Locks the running account and opens it again through the unlock screen. The ASSERT lines need a
// void function and leave only this helper, so a caller carries on after a failure here.
void sign_out_and_unlock(Device& device, std::string_view passphrase) {
  device.state.sign_out();
  auto* unlock = device.screen(ui::AppScreen::Unlock);
  ASSERT_NE(unlock, nullptr);
  device.type_into(visible_item(unlock, "passphrase_field"), passphrase);
  device.press(Qt::Key_Return);
  ASSERT_NE(device.screen(ui::AppScreen::Main), nullptr);
}

class TourScreens : public ::testing::TestWithParam<Ending> {};

TEST_P(TourScreens, ShownOnceAfterTheFirstUnlockWithAUsername) {
  talvex::testing::TempDir dir;
  // Declared before the device so that it is destroyed after it: the controllers read the
  // environment it sets on every use.
  Registry registry;
  Device device(dir.path() / "ann", registry.settings());
  make_account(device, "ann pass");
  EXPECT_FALSE(device.state.tour_visible());
  choose_username(device, "ann");
  // Choosing the username does not open the tour within the same session; the next unlock does.
  EXPECT_FALSE(device.state.tour_visible());

  sign_out_and_unlock(device, "ann pass");
  auto* tour = device.overlay("OnboardingTour");
  ASSERT_NE(tour, nullptr);
  EXPECT_EQ(device.state.tour_step(), ui::TourStep::Profile);
  // Still unset while the tour is open, since only skipping or finishing it writes the setting.
  EXPECT_EQ(device.setting("tutorial_completed"), std::nullopt);
  if (GetParam() == Ending::skip) {
    device.click(visible_item(tour, "skip_button"));
  } else {
    const char* titles[] = {"Set up your profile", "Add a friend", "How messages work"};
    for (int step = 0; step < 3; ++step) {
      // The step's number is also the index into titles: 0 expects "Set up your profile", and the
      // click at step 2 ends the tour.
      ASSERT_TRUE(wait_until([&] { return device.state.tour_step() == step; }));
      QQuickTest::qWaitForPolish(device.window());
      EXPECT_EQ(visible_item(tour, "title")->property("text").toString(), titles[step]);
      device.click(visible_item(tour, "primary_button"));
    }
  }
  ASSERT_TRUE(wait_until([&] { return !device.state.tour_visible(); }));
  device.wait_for_overlay_gone("OnboardingTour");
  // After finishing, the step has gone back from the last one to the first.
  EXPECT_EQ(device.state.tour_step(), ui::TourStep::Profile);
  EXPECT_EQ(device.setting("tutorial_completed"), std::optional<std::string>("1"));

  sign_out_and_unlock(device, "ann pass");
  EXPECT_FALSE(device.state.tour_visible());
  // An absence cannot be waited for, so a tour wrongly on its way gets 50 ms to appear.
  QTest::qWait(50);
  auto* host = device.window()->findChild<QQuickItem*>(QStringLiteral("overlay_OnboardingTour"));
  ASSERT_NE(host, nullptr);
  // The host item stays in the window; its null item shows that no tour is loaded in it.
  EXPECT_EQ(host->property("item").value<QQuickItem*>(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Endings, TourScreens, ::testing::Values(Ending::skip, Ending::finish),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return info.param == Ending::skip ? std::string("Skip") : std::string("GotIt");
                         });

}  // namespace
}  // namespace talvex::app::screens
