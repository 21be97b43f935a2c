/*
 * Retries opening the store on a timer while the disk lacks room. A tick tries the real open first
 * and measures the room after a failure; a shortage refreshes the shown problem and leaves the
 * timer running. Success or another cause stops it.
 */
#include "talvex/app/run/store_room_wait.hpp"

#include <utility>

#include "talvex/app/run/store_problem.hpp"
#include "talvex/app/run/store_room.hpp"
#include "talvex/log.hpp"

namespace talvex::app {

StoreRoomWait::StoreRoomWait(ui::AppState& state, std::filesystem::path file,
                             std::function<Result<storage::Connection>()> open,
                             std::function<void(storage::Connection)> opened, std::chrono::milliseconds every)
    : state_(state), file_(std::move(file)), open_(std::move(open)), opened_(std::move(opened)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { try_open(); });
  timer_.start(every);
}

void StoreRoomWait::try_open() {
  auto opened = open_();
  if (opened) {
    // Stopped before the handover, so no tick reopens the store should opened_ run an event loop.
    timer_.stop();
    log::get("talvex_core")->info("the store {} opened once there was room", file_.string());
    opened_(std::move(*opened));
    return;
  }
  if (auto room = room_short_for(file_)) {
    state_.set_store_problem(store_room_text(file_.string(), *room));
    return;
  }
  // Room enough, and it still does not open: that is what the user is told now.
  timer_.stop();
  show_store_problem(state_, file_.string(), opened.error());
}

}  // namespace talvex::app
