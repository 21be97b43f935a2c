// The nickname dialog, the username dialog and registration, and the avatar letter.
#include "talvex/app/actions/names.hpp"

#include "handlers.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/discovery/reach.hpp"
#include "talvex/name_client/name_client.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/records/claim.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::app {

// The placeholder "me" counts as no nickname, also with white space around it: " me " is unset,
// while "Me" is a real nickname.
bool nickname_unset(const std::optional<std::string>& nickname) {
  if (!nickname) return true;
  const auto trimmed = trim_white_space(*nickname);
  return trimmed.empty() || trimmed == "me";
}

namespace {

// Each write logs its own failure, so the sequence number is still written when the name could not
// be.
void store_registered_username(SharedState& shared, const std::string& username, std::uint64_t seq) {
  shared.db->with([&](storage::Connection& db) {
    log_failure(storage::set_setting(db, "my_username", username), "store the registered username");
    log_failure(storage::set_my_name_seq(db, seq), "store the username's sequence number");
  });
}

}  // namespace

// Shows the result of a registration. A failure keeps the dialog open with the reason; a success
// carries the sequence number to store, updates the profile and closes the dialog.
void username_registered_on_ui(ui::AppState& state, const RegisterOutcome& outcome, const std::string& username,
                               SharedState shared) {
  auto* app = &state;
  app->set_username_busy(false);
  if (!outcome) {
    app->set_username_status(actions::qs(outcome.error().message()));
    // A registry out of reach must not trap the account: the dialog may be left now and
    // comes back at the next unlock.
    if (name_client::registry_unreachable(outcome.error())) app->set_username_required(false);
    return;
  }
  store_registered_username(shared, username, *outcome);
  app->set_own_username_label(actions::qs("@" + username));
  app->set_own_username(actions::qs(username));
  // A nickname that was never saved reads as "me", which nickname_unset treats as missing.
  const auto nickname = shared.db->with([](storage::Connection& db) -> std::optional<std::string> {
    auto value = storage::get_setting(db, "nickname");
    log_failure(value, "read the nickname");
    if (!value) return std::nullopt;
    return value->value_or("me");
  });
  // The username stands in for a missing nickname on screen and towards peers, but is not saved as
  // one, so a username registered later can replace it in turn. A nickname the user chose is left
  // alone.
  if (nickname_unset(nickname)) {
    app->set_own_nickname(actions::qs(username));
    app->set_own_initial(avatar_initial(actions::qs(username)));
    shared.send_net(net::cmd::SetName{username});
  }
  app->set_username_status({});
  app->set_username_required(false);
  app->set_username_open(false);
}

namespace actions {

discovery::Reach registry_reach(Runtime& runtime) {
  discovery::Reach reach;
  reach.executor = runtime.executor();
  reach.endpoint_options = net::endpoint_options();
  reach.relay_url = net::relay_map();
  return reach;
}

void open_nickname_dialog(ui::AppState& app, const Ctx&) {
  app.set_nickname_input(app.own_nickname());
  app.set_nickname_open(true);
}

void close_nickname_dialog(ui::AppState& app, const Ctx&) { app.set_nickname_open(false); }

// Blank input changes nothing and leaves the dialog open. Otherwise the name is stored, shown and
// sent to the network side.
void save_nickname(ui::AppState& app, const Ctx& ctx) {
  const std::string nickname = trimmed(app.nickname_input());
  if (nickname.empty()) return;
  auto shared = ctx.shared;
  shared.db->with([&](storage::Connection& db) {
    // A failed write is only logged: the new name is still shown and sent below.
    if (auto saved = storage::set_setting(db, "nickname", nickname); !saved) {
      core_log()->warn("persist nickname: {}", saved.error().full());
    }
  });
  app.set_own_initial(avatar_initial(qs(nickname)));
  app.set_own_nickname(qs(nickname));
  shared.send_net(net::cmd::SetName{nickname});
  app.set_nickname_open(false);
}

// Starts with an empty form. Clearing the required flag matters, since close_username_dialog
// refuses to close while it is set.
void open_username_dialog(ui::AppState& app, const Ctx&) {
  app.set_username_input({});
  app.set_username_status({});
  app.set_username_busy(false);
  app.set_username_required(false);
  app.set_username_open(true);
}

void close_username_dialog(ui::AppState& app, const Ctx&) {
  if (app.username_required()) return;
  app.set_username_open(false);
}

void close_username_conflict(ui::AppState& app, const Ctx&) {
  app.set_username_conflict_open(false);
  app.set_username_conflict_name({});
}

// Checks everything that can fail locally before the busy state is shown: the name, the registry's
// id and the unlocked key. Each of these early returns leaves registering false, so the user can
// correct the problem and try again. Past them, the work runs as a runtime task and its outcome
// comes back through the callback below.
void register_username(ui::AppState& app, const Ctx& ctx) {
  // One registration at a time: a second would claim the same sequence number.
  if (ctx.session->registering) return;
  const std::string username = records::canonicalize_username(utf8(app.username_input()));
  if (auto valid = records::validate_username(username); !valid) {
    app.set_username_status(qs("Invalid: " + valid.error().message()));
    return;
  }
  const auto registry = name_client::name_peer_id();
  if (!registry) {
    app.set_username_status(QStringLiteral("Username registry not configured."));
    return;
  }
  auto shared = ctx.shared;
  // Takes a copy of the seed while holding access to the key, so the task does not depend on the
  // stored key staying there. An empty result means that the account is locked.
  auto key = shared.identity_key->with([](std::optional<storage::IdentityKey>& k) -> std::optional<net::IdentitySeed> {
    std::optional<net::IdentitySeed> seed;
    if (k) seed.emplace(k->seed());
    return seed;
  });
  if (!key) {
    app.set_username_status(QStringLiteral("Locked — unlock first."));
    return;
  }
  // Claims the number after the stored one: with 4 stored, this claim uses 5. The new number is
  // stored only once the registry has accepted it, so a failed attempt does not use one up.
  const std::uint64_t seq = shared.db->with([](storage::Connection& db) {
    auto stored = storage::get_my_name_seq(db);
    log_failure(stored, "read the username's sequence number");
    return stored ? *stored + 1 : std::uint64_t{1};
  });
  app.set_username_busy(true);
  app.set_username_status(QStringLiteral("Registering…"));
  auto endpoint = shared.endpoint_slot->get();
  ctx.session->registering = true;
  // The ticket ties the outcome to this attempt. If this is ticket 3 and a sign-out raises the
  // counter to 4, the outcome no longer matches and leaves the root state untouched.
  const std::uint64_t ticket = ++ctx.session->registration;
  RegistryTarget target{registry_reach(*ctx.runtime), std::move(endpoint), *registry};
  ctx.runtime->spawn(username_register_task(
      ctx.window, username, std::move(target), std::move(*key), seq,
      [shared, session = ctx.session, ticket](ui::AppState& state, const std::string& entered,
                                              const RegisterOutcome& outcome) mutable {
        // After a sign-out the registry's answer is only remembered, not shown.
        if (session->registration != ticket) {
          // The name was accepted all the same, so its sequence number is kept for the next claim
          // to count on from.
          if (outcome) store_registered_username(shared, entered, *outcome);
          return;
        }
        // Cleared for success and failure alike, or no further registration could start.
        session->registering = false;
        username_registered_on_ui(state, outcome, entered, shared);
      }));
}

}  // namespace actions
}  // namespace talvex::app
