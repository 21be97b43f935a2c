/*
 * Declares functions that mostly share one shape: the root state, then Ctx, then the callback's
 * own arguments, so frame() can wrap them without adapters. They return nothing; what the user
 * should see goes into properties of the root state. What must last from one action to the next is
 * kept in the Session and SharedState that Ctx carries.
 */
#pragma once
// The bodies of the user-action handlers, one per root callback, each run inside the frame
// of context.hpp. install.cpp binds them to the callbacks.
#include <QString>

#include "context.hpp"
#include "talvex/app/actions/clipboard.hpp"
#include "talvex/discovery/reach.hpp"

namespace talvex::app::actions {

ClipboardRetry clipboard_retry(const Ctx& ctx);
// How the registry client reaches the username registry.
discovery::Reach registry_reach(Runtime& runtime);
// Empty text: nothing, no toast; otherwise "Copied" or "Clipboard busy — try again".
void copy_to_clipboard(ui::AppState& app, const Ctx& ctx, const QString& text);

// Account creation, restore and unlock.
void start_create_account(ui::AppState&, const Ctx&);
void start_restore(ui::AppState&, const Ctx&);
void create_account(ui::AppState&, const Ctx&);
void restore_account(ui::AppState&, const Ctx&);
void unlock_account(ui::AppState&, const Ctx&);

// The recovery phrase.
void confirm_phrase_saved(ui::AppState&, const Ctx&);
void postpone_phrase_backup(ui::AppState&, const Ctx&);
void open_backup_phrase(ui::AppState&, const Ctx&);
void reveal_backup_phrase(ui::AppState&, const Ctx&);
void close_backup_phrase(ui::AppState&, const Ctx&);
void copy_backup_phrase(ui::AppState&, const Ctx&);
void paste_backup_phrase(ui::AppState&, const Ctx&);

// Signing out.
void sign_out(ui::AppState&, const Ctx&);
void confirm_sign_out(ui::AppState&, const Ctx&);
void cancel_sign_out(ui::AppState&, const Ctx&);

// The conversation.
void select_chat(ui::AppState&, const Ctx&, const QString& endpoint_id);
void send_message(ui::AppState&, const Ctx&, bool silent);
void delete_message(ui::AppState&, const Ctx&, const QString& row_id, const QString& msg_id, bool for_everyone);
void copy_message_text(ui::AppState&, const Ctx&, const QString& text);

// Friends.
void open_add_friend(ui::AppState&, const Ctx&);
void close_add_friend(ui::AppState&, const Ctx&);
// Only fills the input field, trimmed; add_friend does the adding. An empty or busy clipboard
// shows a toast and leaves the field alone.
void paste_friend_id(ui::AppState&, const Ctx&);
// Tries the input as an endpoint id first and only then as a username, with one leading '@'
// dropped. An id goes straight to the store writer; a username is looked up on the runtime first,
// and username_resolved_on_ui finishes the work. Both paths refuse the user's own id.
void add_friend(ui::AppState&, const Ctx&);
// An empty claimed name is replaced by the short form of the id; an id that does not parse is
// ignored.
void accept_friend_request(ui::AppState&, const Ctx&, const QString& endpoint_id, const QString& claimed_name);
void reject_friend_request(ui::AppState&, const Ctx&, const QString& endpoint_id);
void set_contact_muted(ui::AppState&, const Ctx&, const QString& endpoint_id, bool muted);
// Does nothing without an open chat.
void open_rename_friend(ui::AppState&, const Ctx&);
// A blank name writes nothing and leaves the dialog open.
void save_friend_name(ui::AppState&, const Ctx&);
void close_rename_friend(ui::AppState&, const Ctx&);
// Moves the noted contact into confirmed_removal just for the duration of app.remove_friend(),
// then clears it, so a later removal cannot pick up an old confirmation.
void confirm_remove_friend(ui::AppState&, const Ctx&);
// Runs when the dialog closes as well as when it opens, but notes a contact only on opening.
// confirm_remove_friend closes the dialog before it takes the noted contact, so closing must leave
// it in place.
void remove_friend_dialog_changed(ui::AppState&, const Ctx&);
void cancel_remove_friend(ui::AppState&, const Ctx&);
// Prefers the confirmed contact and falls back to the open chat. The conversation view is cleared
// only if the removed contact is the one open.
void remove_friend(ui::AppState&, const Ctx&);
void open_contact_menu(ui::AppState&, const Ctx&);
void close_contact_menu(ui::AppState&, const Ctx&);

// Nickname and username.
void open_nickname_dialog(ui::AppState&, const Ctx&);
void close_nickname_dialog(ui::AppState&, const Ctx&);
void save_nickname(ui::AppState&, const Ctx&);
void open_username_dialog(ui::AppState&, const Ctx&);
void close_username_dialog(ui::AppState&, const Ctx&);
void close_username_conflict(ui::AppState&, const Ctx&);
void register_username(ui::AppState&, const Ctx&);

// Invite link and copy actions.
void open_invite(ui::AppState&, const Ctx&);
void close_invite(ui::AppState&, const Ctx&);
void copy_invite_link(ui::AppState&, const Ctx&);
void copy_my_id(ui::AppState&, const Ctx&);

// Updates.
void check_for_updates(ui::AppState&, const Ctx&);
void open_updates(ui::AppState&, const Ctx&);
void close_updates(ui::AppState&, const Ctx&);
void set_update_channel(ui::AppState&, const Ctx&, const QString& channel);
void snooze_update(ui::AppState&, const Ctx&);
void dismiss_update_blocked(ui::AppState&, const Ctx&);
void restart_to_update(ui::AppState&, const Ctx&);
void confirm_restart(ui::AppState&, const Ctx&);
void dismiss_restart_confirm(ui::AppState&, const Ctx&);

// Dialog, menu and tour toggles.
void open_about(ui::AppState&, const Ctx&);
void close_about(ui::AppState&, const Ctx&);
void open_profile_menu(ui::AppState&, const Ctx&);
void close_profile_menu(ui::AppState&, const Ctx&);
void next_tour_step(ui::AppState&, const Ctx&);
void finish_tour(ui::AppState&, const Ctx&);

// The window frame.
void close_window(ui::AppState&, const Ctx&);
void start_window_drag(ui::AppState&, const Ctx&);
void toggle_maximize(ui::AppState&, const Ctx&);
void minimize_window(ui::AppState&, const Ctx&);
void start_window_resize(ui::AppState&, const Ctx&, int edge);

}  // namespace talvex::app::actions
