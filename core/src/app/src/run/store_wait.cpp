/*
 * Retries opening the store on a timer while store_awaited says the failure can pass by itself.
 * The user sees what is awaited, and that may change from one try to the next. Success hands the
 * connection to opened_; an error of another kind ends the wait and is shown as a plain store
 * problem.
 */
#include "talvex/app/run/store_wait.hpp"

#include <utility>
#include <variant>

#include "talvex/log.hpp"

namespace talvex::app {
namespace {

const char* awaited_words(const StoreAwaited& awaited) {
  return std::holds_alternative<StoreHeld>(awaited) ? "the other program to close it" : "room";
}

}  // namespace

StoreWait::StoreWait(ui::AppState& state, std::filesystem::path file, StoreAwaited awaited,
                     std::function<Result<storage::Connection>()> open,
                     std::function<void(storage::Connection)> opened, std::chrono::milliseconds every)
    : state_(state), file_(std::move(file)), awaited_(awaited), open_(std::move(open)), opened_(std::move(opened)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { try_open(); });
  timer_.start(every);
}

void StoreWait::try_open() {
  // Counted before the open, so a success at the first tick logs 1.
  ++tries_;
  auto log = log::get("talvex_core");
  auto opened = open_();
  if (opened) {
    timer_.stop();
    // awaited_ still names what the last failed try waited for.
    log->info("the store {} opened after waiting for {} ({} tries)", file_.string(), awaited_words(awaited_),
              tries_);
    opened_(std::move(*opened));
    return;
  }
  if (auto awaited = store_awaited(file_.string(), opened.error())) {
    log->trace("the store {} still waits for {} (try {})", file_.string(), awaited_words(*awaited), tries_);
    awaited_ = *awaited;
    state_.set_store_problem(store_awaited_text(file_.string(), *awaited));
    return;
  }
  // It no longer waits for something that goes by itself: that is what the user is told now.
  timer_.stop();
  show_store_problem(state_, file_.string(), opened.error());
}

}  // namespace talvex::app
