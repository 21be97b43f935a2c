// The about dialog, the profile menu and the first-use tour.
#include <algorithm>

#include "handlers.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::app::actions {

void open_about(ui::AppState& app, const Ctx&) { app.set_about_open(true); }
void close_about(ui::AppState& app, const Ctx&) { app.set_about_open(false); }
void open_profile_menu(ui::AppState& app, const Ctx&) { app.set_profile_menu_open(true); }
void close_profile_menu(ui::AppState& app, const Ctx&) { app.set_profile_menu_open(false); }

void next_tour_step(ui::AppState& app, const Ctx&) {
  // The step is capped at Messages: a call made there computes one past it and min brings it back,
  // so the tour stays on Messages until finish_tour hides it.
  const int next = std::min(app.tour_step() + 1, static_cast<int>(ui::TourStep::Messages));
  app.set_tour_step(static_cast<ui::TourStep::Value>(next));
}

void finish_tour(ui::AppState& app, const Ctx& ctx) {
  app.set_tour_visible(false);
  // A tour shown again in this run starts at Profile, not at the step where it ended.
  app.set_tour_step(ui::TourStep::Profile);
  // The tour is already hidden here, so a failed write costs only a log line.
  const auto kept =
      ctx.shared.db->with([](storage::Connection& db) { return storage::set_setting(db, "tutorial_completed", "1"); });
  log_failure(kept, "store the finished tour");
}

}  // namespace talvex::app::actions
