// Signing out: the keys leave memory, the network side stops, the account's lists, profile
// and open dialogs leave the UI, and the unlock screen comes back.
#include "handlers.hpp"
#include "off_ui_thread.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/net/endpoint_task.hpp"

#include <asio/awaitable.hpp>

namespace talvex::app::actions {
namespace {

// Dialogs of the signed-out account must not come back at the next unlock, and secrets
// shown or typed in them must not stay in the UI.
void close_account_dialogs(ui::AppState& app) {
  app.set_backup_dialog_step(ui::BackupDialogStep::Closed);
  app.set_reveal_passphrase_input({});
  app.set_revealed_phrase({});
  app.set_reveal_error({});
  app.set_new_backup_phrase({});
  app.set_passphrase_repeat_input({});
  app.set_restore_phrase_input({});
  app.set_nickname_open(false);
  app.set_username_open(false);
  app.set_username_required(false);
  app.set_username_busy(false);
  app.set_username_status({});
  app.set_username_conflict_open(false);
  app.set_add_friend_open(false);
  app.set_rename_open(false);
  app.set_remove_friend_open(false);
  app.set_contact_menu_open(false);
  app.set_chat_menu_open(false);
  app.set_message_menu_open(false);
  app.set_send_menu_open(false);
  app.set_delete_message_open(false);
  app.set_profile_menu_open(false);
  app.set_profile_dialog_open(false);
  app.set_contact_profile_open(false);
  app.set_notifications_open(false);
  app.set_invite_open(false);
  app.set_invite_link({});
  app.set_invite_qr(QImage());
  app.set_tour_visible(false);
}

}  // namespace

void sign_out(ui::AppState& app, const Ctx& ctx) {
  // A key derivation still in flight belongs to the session that ends here.
  ++ctx.session->sign_outs;
  end_derivation(ctx);
  auto shared = ctx.shared;
  // Own messages still being written are stored and sent while the session is still there;
  // then the open chat's draft, with what of them came back, is sealed while the key is here.
  ModelUpdates::of(app, shared).finish_writes();
  // Friends' texts still waiting go back to their senders; what nobody sends again waits on.
  ModelUpdates::of(app, shared).write(store_job::SignOut{});
  ModelUpdates::of(app, shared).drafts().leave_open();
  // Kept, should it wait, under the key that goes next.
  ModelUpdates::of(app, shared).finish_writes();
  // Dropped outside the lock: the last sender closes the command queue, ending the endpoint task.
  { auto old_tx = shared.net_tx->exchange(std::nullopt); }
  // Closing the endpoint ends its task even if some other copy of the sender still exists.
  // A run whose endpoint is not up yet publishes none now.
  if (auto endpoint = shared.endpoint_slot->end_runs()) {
    ctx.runtime->spawn(net::close_going_offline(std::move(*endpoint)));
  }
  shared.at_rest_key->with([](std::optional<storage::AtRestKey>& key) {
    if (key) key->wipe();
    key.reset();
  });
  shared.my_id->set(std::nullopt);
  { auto old_key = shared.identity_key->exchange(std::nullopt); }
  shared.open_chat->set(std::nullopt);
  shared.connected_peers->set({});
  shared.contact_order->set({});
  // The directory task ends once its wake-up queue closes.
  { auto old_wake = shared.addr_publish_tx->exchange(std::nullopt); }

  ModelUpdates::of(app, shared).clear_all();
  app.set_own_endpoint_id({});
  app.set_own_nickname({});
  app.set_own_initial(QStringLiteral("?"));
  app.set_selected_contact(-1);
  app.set_chat_open(false);
  app.set_draft_text({});
  app.set_passphrase_input({});
  app.set_onboarding_error({});
  close_account_dialogs(app);
  // A registration still in flight belongs to the signed-out session.
  ctx.session->registering = false;
  ++ctx.session->registration;
  app.set_screen(ui::AppScreen::Unlock);
}

void confirm_sign_out(ui::AppState& app, const Ctx&) {
  app.set_sign_out_open(false);
  app.sign_out();
}

void cancel_sign_out(ui::AppState& app, const Ctx&) { app.set_sign_out_open(false); }

}  // namespace talvex::app::actions
