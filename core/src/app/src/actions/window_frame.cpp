// The frameless window's title strip and resize zones, and closing the window.
#include <QGuiApplication>

#include <cmath>

#include "handlers.hpp"
#include "talvex/app/actions/install.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/ui/root_window.hpp"

namespace talvex::app {
namespace actions {

namespace {

// A failed save is only logged, so that it cannot keep the window from closing.
void save_geometry(const QWindow& window, Shared<storage::Connection>& db) {
  const auto geometry = window_geometry(window);
  auto saved = db->with([&](storage::Connection& c) { return storage::save_window_state(c, geometry); });
  if (!saved) core_log()->warn("persist window state: {}", saved.error().full());
}

}  // namespace

void close_window(ui::AppState&, const Ctx& ctx) {
  auto db = ctx.shared.db;
  // Saved ahead of the choice below, so the geometry is kept whether the window hides or the
  // program quits.
  if (ctx.window.window) save_geometry(*ctx.window.window, db);
  if (close_to_tray_enabled(db, ctx.options->tray_available)) {
    if (ctx.window.window) ctx.window.window->hide();
  } else {
    // Only asks the event loop to end; the code after this call still runs.
    QCoreApplication::quit();
  }
}

void start_window_drag(ui::AppState&, const Ctx& ctx) {
  if (ctx.window.window) ui::start_window_drag(*ctx.window.window);
}

void toggle_maximize(ui::AppState& app, const Ctx& ctx) {
  if (!ctx.window.window) {
    app.set_window_maximized(false);
    return;
  }
  // The flag takes the state the toggle reports instead of being flipped here, so it cannot drift
  // from the window.
  app.set_window_maximized(ui::toggle_maximize(*ctx.window.window));
}

void minimize_window(ui::AppState&, const Ctx& ctx) {
  if (ctx.window.window) ui::minimize_window(*ctx.window.window);
}

void start_window_resize(ui::AppState&, const Ctx& ctx, int edge) {
  if (ctx.window.window) ui::start_window_resize(*ctx.window.window, edge);
}

}  // namespace actions

// Unlike close_window, this does not hide the window: with close-to-tray on, it saves the geometry
// and leaves the rest to the caller. The geometry is skipped once the UI or its window is gone,
// but the decision to quit is still made.
void close_requested(const WindowRef& window, Shared<storage::Connection> db, bool tray_available) {
  if (window.upgrade() != nullptr && window.window) actions::save_geometry(*window.window, db);
  if (!close_to_tray_enabled(db, tray_available)) QCoreApplication::quit();
}

}  // namespace talvex::app
