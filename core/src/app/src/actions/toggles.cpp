// The about dialog, the profile menu and the first-use tour.
#include "handlers.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::app::actions {

void open_about(ui::AppState& app, const Ctx&) { app.set_about_open(true); }
void close_about(ui::AppState& app, const Ctx&) { app.set_about_open(false); }
void open_profile_menu(ui::AppState& app, const Ctx&) { app.set_profile_menu_open(true); }
void close_profile_menu(ui::AppState& app, const Ctx&) { app.set_profile_menu_open(false); }

void next_tour_step(ui::AppState& app, const Ctx&) {
  const int step = app.tour_step();
  app.set_tour_step(step < 1 ? step + 1 : 2);
}

void finish_tour(ui::AppState& app, const Ctx& ctx) {
  app.set_tour_visible(false);
  app.set_tour_step(0);
  const auto kept =
      ctx.shared.db->with([](storage::Connection& db) { return storage::set_setting(db, "tutorial_completed", "1"); });
  log_failure(kept, "store the finished tour");
}

}  // namespace talvex::app::actions
