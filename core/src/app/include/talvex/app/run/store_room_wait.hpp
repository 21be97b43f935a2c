#pragma once
// A store that did not open for want of room opens without a restart once the room is back:
// on the UI thread its open is tried again every few seconds, the problem screen saying how
// much is still missing, until it opens or something else than room keeps it shut (said
// instead, and not tried again). A try costs an open of the store and, while it fails, one
// write of the missing room into a file with no name; nothing at all once it has opened.
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "talvex/error.hpp"
#include "talvex/storage/sqlite.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// As often as writes that failed are tried again.
inline constexpr std::chrono::milliseconds kStoreRoomRetry{2000};

class StoreRoomWait {
 public:
  // Tries `open` for the store `file`; `opened` takes the connection on the UI thread.
  StoreRoomWait(ui::AppState& state, std::filesystem::path file, std::function<Result<storage::Connection>()> open,
                std::function<void(storage::Connection)> opened, std::chrono::milliseconds every = kStoreRoomRetry);
  StoreRoomWait(const StoreRoomWait&) = delete;
  StoreRoomWait& operator=(const StoreRoomWait&) = delete;

  bool waiting() const { return timer_.isActive(); }
  // One try now, as the timer's.
  void try_open();

 private:
  ui::AppState& state_;
  const std::filesystem::path file_;
  std::function<Result<storage::Connection>()> open_;
  std::function<void(storage::Connection)> opened_;
  QTimer timer_;
};

}  // namespace talvex::app
