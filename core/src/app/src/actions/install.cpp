/*
 * Connects the root state's callbacks to the handler functions. The constructor builds one Ctx,
 * and each install step wraps handlers with frame(), which copies that Ctx into the stored
 * callback. A callback therefore needs nothing from ActionHandlers once it is installed, and the
 * copies still share one Session and one set of options. When called, it looks the root state up
 * again and does nothing if that is gone.
 */
#include "talvex/app/actions/install.hpp"

#include "handlers.hpp"
#include "talvex/ui/root_window.hpp"

namespace talvex::app {

struct ActionHandlers::Impl {
  // Used only while installing; the callbacks reach the root state through ctx.app() instead of
  // this raw pointer.
  ui::AppState* app;
  actions::Ctx ctx;
};

// The values follow the field order of Ctx: window, shared, runtime, options, session. The one
// Session made here is shared by the copies of Ctx, so a flag such as registering, set in one
// callback, is seen by the next. The runtime is held as a plain pointer and must outlive the
// installed callbacks.
ActionHandlers::ActionHandlers(ui::AppState& app, QWindow* window, SharedState shared, Runtime& runtime,
                               ActionOptions options)
    : impl_(std::make_unique<Impl>(Impl{
          &app, actions::Ctx{WindowRef::here(&app, window), std::move(shared), &runtime,
                             std::make_shared<const ActionOptions>(std::move(options)),
                             std::make_shared<actions::Session>()}})) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
ActionHandlers::~ActionHandlers() = default;

void ActionHandlers::install_first_group() {
  using namespace actions;
  const Ctx& c = impl_->ctx;
  auto& h = impl_->app->handlers();
  h.start_create_account = frame(c, start_create_account);
  h.start_restore = frame(c, start_restore);
  h.create_account = frame(c, create_account);
  h.copy_backup_phrase = frame(c, copy_backup_phrase);
  h.confirm_phrase_saved = frame(c, confirm_phrase_saved);
  h.postpone_phrase_backup = frame(c, postpone_phrase_backup);
  h.open_backup_phrase_from_banner = frame(c, open_backup_phrase);
  h.next_tour_step = frame(c, next_tour_step);
  // Skipping and finishing the tour end in the same handler.
  h.skip_tour = frame(c, finish_tour);
  h.finish_tour = frame(c, finish_tour);
  h.open_invite = frame(c, open_invite);
  h.close_invite = frame(c, close_invite);
  h.restore_account = frame(c, restore_account);
  h.unlock_account = frame(c, unlock_account);
  h.copy_my_id = frame(c, copy_my_id);
  h.copy_invite_link = frame(c, copy_invite_link);
  h.copy_message_text = frame(c, copy_message_text);
  h.delete_message = frame(c, delete_message);
  h.open_nickname_dialog = frame(c, open_nickname_dialog);
  h.close_nickname_dialog = frame(c, close_nickname_dialog);
  h.save_nickname = frame(c, save_nickname);
  h.open_username_dialog = frame(c, open_username_dialog);
  h.close_username_dialog = frame(c, close_username_dialog);
  h.close_username_conflict = frame(c, close_username_conflict);
  h.register_username = frame(c, register_username);
  h.paste_backup_phrase = frame(c, paste_backup_phrase);
  h.paste_friend_id = frame(c, paste_friend_id);
  h.select_chat = frame(c, select_chat);
  h.open_add_friend = frame(c, open_add_friend);
  h.close_add_friend = frame(c, close_add_friend);
  h.add_friend = frame(c, add_friend);
  h.accept_friend_request = frame(c, accept_friend_request);
  h.reject_friend_request = frame(c, reject_friend_request);
  h.open_rename_friend = frame(c, open_rename_friend);
  h.close_rename_friend = frame(c, close_rename_friend);
  h.save_friend_name = frame(c, save_friend_name);
  // Also reached from confirm_remove_friend, which calls app.remove_friend() after setting the
  // confirmed contact.
  h.remove_friend = frame(c, remove_friend);
  h.set_contact_muted = frame(c, set_contact_muted);
  h.cancel_remove_friend = frame(c, cancel_remove_friend);
  h.confirm_remove_friend = frame(c, confirm_remove_friend);
  h.cancel_sign_out = frame(c, cancel_sign_out);
  h.confirm_sign_out = frame(c, confirm_sign_out);
  h.open_profile_menu = frame(c, open_profile_menu);
  h.close_profile_menu = frame(c, close_profile_menu);
  h.open_contact_menu = frame(c, open_contact_menu);
  h.close_contact_menu = frame(c, close_contact_menu);
  h.open_about = frame(c, open_about);
  h.close_about = frame(c, close_about);
  h.restart_to_update = frame(c, restart_to_update);
  h.confirm_restart = frame(c, confirm_restart);
  h.dismiss_restart_confirm = frame(c, dismiss_restart_confirm);
  h.dismiss_update_blocked = frame(c, dismiss_update_blocked);
  h.open_updates = frame(c, open_updates);
  h.close_updates = frame(c, close_updates);
  h.set_update_channel = frame(c, set_update_channel);
  h.check_for_updates = frame(c, check_for_updates);
  h.snooze_update = frame(c, snooze_update);
  // The remove-friend dialog is opened by the UI itself; note whom it was opened for.
  QObject::connect(impl_->app, &ui::AppStateBase::remove_friend_openChanged, impl_->app,
                   frame(c, remove_friend_dialog_changed));
}

// Binds open_backup_phrase a second time under its own callback; the first group binds the same
// handler for the banner.
void ActionHandlers::install_second_group() {
  using namespace actions;
  const Ctx& c = impl_->ctx;
  auto& h = impl_->app->handlers();
  h.open_backup_phrase = frame(c, open_backup_phrase);
  h.reveal_backup_phrase = frame(c, reveal_backup_phrase);
  h.close_backup_phrase = frame(c, close_backup_phrase);
  h.sign_out = frame(c, sign_out);
  h.send_message = frame(c, send_message);
}

void ActionHandlers::install_close_request() {
  const auto& c = impl_->ctx;
  // Without a window there is nothing whose closing could be handled.
  if (!c.window.window) return;
  // Captures copies rather than the reference c, which points into impl_ and would dangle after
  // this object is destroyed. The tray setting is thus fixed at its value during installation.
  ui::on_close_request(*c.window.window, [window = c.window, db = c.shared.db, tray = c.options->tray_available] {
    close_requested(window, db, tray);
  });
}

void ActionHandlers::install_window_group() {
  using namespace actions;
  const Ctx& c = impl_->ctx;
  auto& h = impl_->app->handlers();
  h.minimize_window = frame(c, minimize_window);
  h.toggle_maximize = frame(c, toggle_maximize);
  h.start_window_drag = frame(c, start_window_drag);
  h.start_window_resize = frame(c, start_window_resize);
  h.close_window = frame(c, close_window);
  // The callbacks above are bound even without a window; only following its maximized state needs
  // one.
  if (c.window.window) ui::follow_maximized(*c.window.window, *impl_->app);
}

// The local ActionHandlers is destroyed on return, and the callbacks live on through their own
// copies of Ctx. The window may be null: the close request and the maximized state are then left
// unconnected.
void install_action_handlers(ui::AppState& app, QWindow* window, SharedState shared, Runtime& runtime,
                             ActionOptions options) {
  ActionHandlers handlers(app, window, std::move(shared), runtime, std::move(options));
  handlers.install_first_group();
  handlers.install_second_group();
  handlers.install_close_request();
  handlers.install_window_group();
}

}  // namespace talvex::app
