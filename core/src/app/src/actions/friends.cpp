// Friends: the add-friend dialog, requests, muting, renaming and removal.
#include "handlers.hpp"
#include "talvex/app/actions/names.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/text_shortening.hpp"
#include "talvex/name_client/name_client.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/records/claim.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/friends.hpp"

namespace talvex::app {
namespace {

const QString kSelfFriend = QStringLiteral("That is your own id.");

}  // namespace

void username_resolved_on_ui(ui::AppState& state, const LookupOutcome& outcome, const std::string& username,
                             SharedState shared) {
  auto* app = &state;
  // Closing the dialog does not cancel the request: a found friend is still added.
  if (!outcome) {
    app->set_add_friend_status(actions::qs("Lookup failed: " + outcome.error().message()));
    return;
  }
  if (!*outcome) {
    app->set_add_friend_status(actions::qs("No user @" + username + "."));
    return;
  }
  const EndpointId found = (*outcome)->owner;
  if (shared.own_id() == found) {
    app->set_add_friend_status(kSelfFriend);
    return;
  }
  // Stored by the store writer, after a removal asked before; the dialog closes once it is.
  ModelUpdates::of(*app, shared).write(store_job::Add{found, username, username});
}

namespace actions {
namespace {

std::optional<EndpointId> parse_id(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return records::parse_endpoint_id(text);
}

}  // namespace

void open_add_friend(ui::AppState& app, const Ctx&) {
  app.set_add_friend_input({});
  app.set_add_friend_open(true);
}

void close_add_friend(ui::AppState& app, const Ctx&) { app.set_add_friend_open(false); }

void paste_friend_id(ui::AppState& app, const Ctx& ctx) {
  auto text = clipboard_read(clipboard_retry(ctx));
  if (!text) {
    app.set_toast_text(QStringLiteral("Clipboard empty or busy"));
    return;
  }
  app.set_add_friend_input(qs(trim_white_space(utf8(*text))));
}

void add_friend(ui::AppState& app, const Ctx& ctx) {
  const std::string input = trimmed(app.add_friend_input());
  if (input.empty()) return;
  auto shared = ctx.shared;
  if (auto id = parse_id(input)) {
    if (shared.own_id() == *id) {
      app.set_add_friend_status(kSelfFriend);
      return;
    }
    // Stored by the store writer, after a removal asked before; the dialog closes once it is.
    ModelUpdates::of(app, shared).write(store_job::Add{*id, short_id(input), std::nullopt});
    return;
  }
  std::string_view name = input;
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  const std::string username = records::canonicalize_username(name);
  if (!records::validate_username(username)) {
    app.set_add_friend_status(QStringLiteral("Enter a valid endpoint id or @username."));
    return;
  }
  const auto registry = name_client::name_peer_id();
  if (!registry) {
    app.set_add_friend_status(QStringLiteral("Username registry not configured."));
    return;
  }
  app.set_add_friend_status(qs("Resolving @" + username + "…"));
  RegistryTarget target{registry_reach(*ctx.runtime), shared.endpoint_slot->get(), *registry};
  ctx.runtime->spawn(username_lookup_task(
      ctx.window, username, std::move(target),
      [shared](ui::AppState& state, const std::string& entered, const LookupOutcome& outcome) {
        username_resolved_on_ui(state, outcome, entered, shared);
      }));
}

void accept_friend_request(ui::AppState& app, const Ctx& ctx, const QString& endpoint_id, const QString& claimed_name) {
  const std::string text = utf8(endpoint_id);
  const auto id = parse_id(text);
  if (!id) return;
  const std::string name = claimed_name.isEmpty() ? short_id(text) : utf8(claimed_name);
  // Stored by the store writer, which tells the peer once the friend is stored.
  ModelUpdates::of(app, ctx.shared).write(store_job::Accept{*id, name});
}

void reject_friend_request(ui::AppState& app, const Ctx& ctx, const QString& endpoint_id) {
  const auto id = parse_id(utf8(endpoint_id));
  if (!id) return;
  // Remembered by the store writer, so the requester's next hello does not bring the request
  // back; its session is closed once that is stored.
  ModelUpdates::of(app, ctx.shared).write(store_job::Reject{*id});
}

void set_contact_muted(ui::AppState& app, const Ctx& ctx, const QString& endpoint_id, bool muted) {
  const auto id = parse_id(trimmed(endpoint_id));
  if (!id) return;
  auto shared = ctx.shared;
  auto stored = shared.db->with([&](storage::Connection& db) { return storage::set_muted(db, *id, muted); });
  if (!stored) core_log()->warn("set mute for {}: {}", records::endpoint_id_hex(*id), stored.error().full());
  show_list_changes(app, shared, ChangedLists::contacts, *id);
}

void open_rename_friend(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  const auto peer = shared.open_chat->get();
  if (!peer) return;
  // A rename that waits to be written is the name shown.
  const auto shown = ModelUpdates::of(app, shared).writer()->shown_changes()->of(*peer);
  auto name = shown && shown->name ? std::optional(*shown->name) : friend_display_name(shared, *peer);
  app.set_rename_input(name ? qs(*name) : QString());
  app.set_rename_open(true);
}

void save_friend_name(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  const auto peer = shared.open_chat->get();
  if (!peer) return;
  const std::string name = trimmed(app.rename_input());
  if (name.empty()) return;
  // The row shows the name at once; the store writer stores it, or keeps it while writes fail.
  ModelUpdates::of(app, shared).write(store_job::Rename{*peer, name});
  app.set_rename_open(false);
}

void close_rename_friend(ui::AppState& app, const Ctx&) { app.set_rename_open(false); }

void remove_friend_dialog_changed(ui::AppState& app, const Ctx& ctx) {
  // The dialog names the contact open when it appears; the confirmation removes that one.
  if (app.remove_friend_open()) ctx.session->remove_target = ctx.shared.open_chat->get();
}

void confirm_remove_friend(ui::AppState& app, const Ctx& ctx) {
  app.set_remove_friend_open(false);
  ctx.session->confirmed_removal = std::exchange(ctx.session->remove_target, std::nullopt);
  app.remove_friend();
  ctx.session->confirmed_removal.reset();
}

void cancel_remove_friend(ui::AppState& app, const Ctx&) { app.set_remove_friend_open(false); }

void remove_friend(ui::AppState& app, const Ctx& ctx) {
  auto shared = ctx.shared;
  const auto open = shared.open_chat->get();
  const auto peer = ctx.session->confirmed_removal ? ctx.session->confirmed_removal : open;
  if (!peer) return;
  shared.connected_peers->with([&](auto& peers) { peers.erase(*peer); });
  auto& updates = ModelUpdates::of(app, shared);
  if (open == peer) {
    shared.open_chat->set(std::nullopt);
    app.set_selected_contact(-1);
    app.set_chat_open(false);
    updates.clear_conversation();
    // Its draft goes with it, also from the composer left under "Select a friend".
    app.set_draft_text({});
  }
  // The row goes at once; the network side drops the peer once the store writer has removed it,
  // with its draft.
  updates.drafts().forget(*peer);
  updates.write(store_job::Remove{*peer});
}

void open_contact_menu(ui::AppState& app, const Ctx&) { app.set_contact_menu_open(true); }
void close_contact_menu(ui::AppState& app, const Ctx&) { app.set_contact_menu_open(false); }

}  // namespace actions
}  // namespace talvex::app
