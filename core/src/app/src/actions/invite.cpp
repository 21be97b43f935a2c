// The invite dialog and the two copy actions of the own profile.
#include "handlers.hpp"
#include "talvex/app/invite_link.hpp"

namespace talvex::app::actions {

void open_invite(ui::AppState& app, const Ctx&) {
  const std::string id = utf8(app.own_endpoint_id());
  const std::string label = utf8(app.own_username_label());
  std::string_view username = label;
  while (!username.empty() && username.front() == '@') username.remove_prefix(1);
  const std::string link =
      make_invite_link(username.empty() ? std::nullopt : std::optional<std::string_view>(username), id);
  // A code that cannot be made must not leave an earlier account's code on screen.
  app.set_invite_qr(qr_code_image(qs(link)).value_or(QImage()));
  app.set_invite_link(qs(link));
  app.set_invite_open(true);
}

void close_invite(ui::AppState& app, const Ctx&) { app.set_invite_open(false); }

void copy_invite_link(ui::AppState& app, const Ctx& ctx) { copy_to_clipboard(app, ctx, app.invite_link()); }

void copy_my_id(ui::AppState& app, const Ctx& ctx) { copy_to_clipboard(app, ctx, app.own_endpoint_id()); }

}  // namespace talvex::app::actions
