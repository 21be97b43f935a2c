#pragma once
// A store that did not open for a cause that goes by itself (another program holding it, or
// no room for it) opens without a restart: on the UI thread its open is tried again every few
// seconds, the problem screen saying what it waits for, until it opens or something else keeps
// it shut (said instead, and not tried again). A try costs an open of the store, which fails
// at once while another program holds it, and while room is short one write of the missing
// room into a file with no name; nothing at all once it has opened.
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "talvex/app/run/store_problem.hpp"
#include "talvex/error.hpp"
#include "talvex/storage/sqlite.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

// As often as writes that failed are tried again.
inline constexpr std::chrono::milliseconds kStoreRetry{2000};
// How long a try waits for another program's hold to end: not at all, so that the UI thread
// stays free; the next try comes soon enough.
inline constexpr std::chrono::milliseconds kStoreRetryHeldWait{0};

class StoreWait {
 public:
  // Tries `open` for the store `file`, which waits for `awaited`; `opened` takes the
  // connection on the UI thread.
  StoreWait(ui::AppState& state, std::filesystem::path file, StoreAwaited awaited,
            std::function<Result<storage::Connection>()> open, std::function<void(storage::Connection)> opened,
            std::chrono::milliseconds every = kStoreRetry);
  StoreWait(const StoreWait&) = delete;
  StoreWait& operator=(const StoreWait&) = delete;

  bool waiting() const { return timer_.isActive(); }
  // One try now, as the timer's.
  void try_open();

 private:
  ui::AppState& state_;
  const std::filesystem::path file_;
  StoreAwaited awaited_;
  int tries_ = 0;
  std::function<Result<storage::Connection>()> open_;
  std::function<void(storage::Connection)> opened_;
  QTimer timer_;
};

}  // namespace talvex::app
