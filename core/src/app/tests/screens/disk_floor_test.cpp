// The disk under its floor, as the real window says it: the bell counts it and the
// notifications panel shows why friends' messages wait for as long as the floor holds; both
// go once room comes back.
#include <sys/statvfs.h>

#include <atomic>

#include "device.hpp"
#include "talvex/app/events/disk_floor.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app::screens {
namespace {

using namespace std::chrono_literals;

// A click on the bell opens the panel.
void open_the_panel(Device& device, QQuickItem* main) {
  device.click(visible_item(main, "bell_button"));
  ASSERT_TRUE(wait_until([&] { return device.state.notifications_open(); }));
}

TEST(DiskFloorScreen, TheBellAndThePanelSayItWhileTheFloorHolds) {
  talvex::testing::TempDir dir;
  Device device(dir.path() / "ann");
  create_account(device, "river stone");
  auto* main = device.screen(ui::AppScreen::Main);
  ASSERT_NE(main, nullptr);
  // With no username registry to ask, a new account gets the first-use tour, over the bell.
  skip_tour(device);
  ASSERT_EQ(device.state.notification_count(), 0);

  // A 16 GiB disk whose free space the test sets.
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  auto free = std::make_shared<std::atomic<std::uint64_t>>(100 * kMiB);
  DiskFloorSettings settings;
  settings.recheck = 50ms;
  settings.stat = [free](const char*, struct statvfs* out) {
    *out = {};
    out->f_bsize = out->f_frsize = 4096;
    out->f_blocks = (std::uint64_t{16} << 30) / 4096;
    out->f_bfree = out->f_bavail = *free / 4096;
    return 0;
  };
  ModelUpdates::of(device.state, device.shared).writer()->use_floor(settings);

  ASSERT_TRUE(wait_until([&] { return visible_item(main, "main_screen_badge") != nullptr; }));
  EXPECT_EQ(device.state.notification_count(), 1);
  open_the_panel(device, main);
  auto* panel = device.overlay("NotificationsPanel");
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(wait_until([&] { return visible_item(panel, "room_low_banner") != nullptr; }));
  EXPECT_EQ(visible_item(visible_item(panel, "room_low_banner"), "title_text")->property("text").toString(),
            "The disk is almost full");
  EXPECT_EQ(visible_item(panel, "caught_up_column"), nullptr);

  // No passing notice: closed and opened again, the panel still says it while the disk stays
  // under the floor, even with a little more free. It goes when room comes back.
  device.press(Qt::Key_Escape);
  device.wait_for_overlay_gone("NotificationsPanel");
  *free = 200 * kMiB;
  open_the_panel(device, main);
  panel = device.overlay("NotificationsPanel");
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(wait_until([&] { return visible_item(panel, "room_low_banner") != nullptr; }));
  *free = 300 * kMiB;
  ASSERT_TRUE(wait_until([&] { return visible_item(panel, "room_low_banner") == nullptr; }));
  EXPECT_NE(visible_item(panel, "caught_up_column"), nullptr);
  EXPECT_FALSE(device.state.room_low());
  EXPECT_TRUE(wait_until([&] { return visible_item(main, "main_screen_badge") == nullptr; }));
}

}  // namespace
}  // namespace talvex::app::screens
