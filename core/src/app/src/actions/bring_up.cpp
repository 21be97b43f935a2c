#include "talvex/app/actions/bring_up.hpp"

#include <cstdlib>
#include <filesystem>

#include "handlers.hpp"
#include "talvex/app/actions/executable_hash.hpp"
#include "talvex/app/events/directory_task.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/pump.hpp"
#include "talvex/app/exe_path.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/app/version.hpp"
#include "talvex/discovery/reach.hpp"
#include "talvex/name_client/name_client.hpp"
#include "talvex/net/transport.hpp"
#include "talvex/run_on.hpp"
#include "talvex/storage/addr_records.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/update_client/staging.hpp"
#include "talvex/update_seeder/seeder.hpp"

namespace talvex::app {
namespace {

using actions::core_log;
using actions::qs;

// The friends the endpoint task greets; read with the hash, off the UI thread, as the list
// grows with the store.
std::vector<EndpointId> friend_ids(SharedState& shared) {
  return shared.db->with([](storage::Connection& db) {
    auto ids = storage::list_friend_ids(db);
    // An empty list only delays the greetings: a friend's own hello still opens its session.
    log_failure(ids, "list the friends to greet");
    return ids ? std::move(*ids) : std::vector<EndpointId>{};
  });
}

// The messages from before this run that wait for their friends: they are reached as soon as
// the network lets, as for one written this run.
std::vector<net::QueuedChat> queued_chats(SharedState& shared) {
  return shared.db->with([](storage::Connection& db) {
    auto ids = storage::list_outbox_ids(db);
    // Without it they are reached all the same, only on the relay's and the redials' backoff.
    log_failure(ids, "list the queued messages");
    std::vector<net::QueuedChat> out;
    if (ids) {
      for (const auto& i : *ids) out.push_back(net::QueuedChat{i.to_peer, i.msg_id});
    }
    return out;
  });
}

// The hello's hash comes first, so that no hello goes out without it; it reads all of the
// (large) executable, which is why it runs on the slow-work thread and not in the bring-up.
asio::awaitable<void> endpoint_task(SharedState shared, net::EndpointTaskInputs inputs,
                                    std::optional<std::filesystem::path> exe, asio::any_io_executor slow) {
  struct Read {
    Result<std::array<std::uint8_t, 32>> digest;
    std::vector<EndpointId> friends;
    std::vector<net::QueuedChat> queued;
  };
  auto read = [shared, exe]() mutable { return Read{hash_executable(exe), friend_ids(shared), queued_chats(shared)}; };
  auto [digest, friends, queued] = co_await run_on(slow, std::move(read));
  if (digest) {
    inputs.profile.key = *digest;
  } else {
    core_log()->warn("can't hash own binary for gossip Hello: {}", digest.error().full());
  }
  inputs.friends = std::move(friends);
  inputs.queued = std::move(queued);
  auto result = co_await net::run_endpoint(std::move(inputs));
  if (!result) core_log()->error("net: {}", result.error().full());
}

// History an older version kept in clear goes under the at-rest key now.
void seal_plaintext_history(SharedState& shared) {
  shared.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
    if (!key) return;
    auto moved = shared.db->with([&](storage::Connection& db) { return storage::seal_plaintext_backups(db, *key); });
    if (!moved) {
      core_log()->warn("seal pre-encryption history: {}", moved.error().full());
    } else if (*moved > 0) {
      core_log()->info("sealed {} pre-encryption message(s) into the history", *moved);
    }
  });
}

std::optional<std::string> read_setting(SharedState& shared, std::string_view key) {
  return shared.db->with([&](storage::Connection& db) -> std::optional<std::string> {
    auto value = storage::get_setting(db, key);
    if (!value) return std::nullopt;
    return *value;
  });
}

struct OwnNames {
  bool registry_known = false;
  std::optional<std::string> username;
  std::string display_name;
  // The registry is known and the account has no username yet: it is asked first.
  bool username_required() const { return registry_known && !username; }
};

OwnNames read_own_names(SharedState& shared) {
  const std::optional<std::string> nickname = shared.db->with([](storage::Connection& db) -> std::optional<std::string> {
    auto value = storage::get_setting(db, "nickname");
    if (!value) return std::nullopt;
    return value->value_or("me");
  });
  OwnNames names;
  names.registry_known = name_client::name_peer_id().has_value();
  names.username = read_setting(shared, "my_username");
  names.display_name = display_name_or_fallback(nickname, names.username);
  return names;
}

// The tour, unless the username must be chosen first or the demo mode runs.
void show_tour_unless_done(ui::AppState& app, SharedState& shared, const OwnNames& names) {
  const bool tour_done = read_setting(shared, "tutorial_completed") == std::optional<std::string>("1");
  const char* debug = std::getenv("TALVEX_UI_DEBUG");
  const bool demo = debug != nullptr && std::string_view(debug) == "1";
  if (!tour_done && !names.username_required() && !demo) {
    app.set_tour_step(ui::TourStep::Profile);
    app.set_tour_visible(true);
  }
}

// The own profile, the lists (read by the store reader) and the main screen.
void show_main_screen(ui::AppState& app, SharedState& shared, const OwnNames& names) {
  // The backup reminder stays until the phrase was acknowledged.
  app.set_backup_reminder(read_setting(shared, "backup_acknowledged") != std::optional<std::string>("1"));
  app.set_username_registry_available(names.registry_known);
  app.set_own_username_label(names.username ? qs("@" + *names.username) : QString());
  app.set_own_username(names.username ? qs(*names.username) : QString());
  show_tour_unless_done(app, shared, names);
  // The sidebar's order comes with its rows, from the store reader.
  shared.contact_order->set({});
  show_list_changes(app, shared, ChangedLists::contacts_and_requests);
  app.set_own_initial(avatar_initial(qs(names.display_name)));
  app.set_own_nickname(qs(names.display_name));
  app.set_own_endpoint_id({});
  app.set_screen(ui::AppScreen::Main);
  if (names.username_required()) {
    app.set_username_input({});
    app.set_username_status({});
    app.set_username_busy(false);
    app.set_username_required(true);
    app.set_username_open(true);
  } else {
    app.set_username_required(false);
  }
}

// The executable and its staged manifest, when both are on disk.
std::optional<update_client::StagedFiles> seeder_files(const std::optional<std::filesystem::path>& exe) {
  if (!exe) return std::nullopt;
  auto files = update_client::staged_files(*exe);
  std::error_code ec;
  if (!files || !std::filesystem::exists(*exe, ec) || !std::filesystem::exists(files->manifest, ec)) {
    return std::nullopt;
  }
  return files;
}

// The seeder serves the running build to friends, once its manifest lies beside it.
std::optional<net::SeederSender> start_seeder(Runtime& runtime, const std::optional<std::filesystem::path>& exe) {
  auto files = seeder_files(exe);
  if (!files) {
    core_log()->info("no seeder manifest on disk; in-process update seeder disabled");
    return std::nullopt;
  }
  auto [seeder_tx, seeder_rx] = net::make_channel<net::SeederConnection>();
  runtime.spawn(update_seeder::run_update_seeder(std::move(seeder_rx), *exe, files->manifest, runtime.slow_executor()));
  return std::move(seeder_tx);
}

discovery::Reach service_reach(Runtime& runtime, const ActionOptions& options, const p2p::EndpointOptions& base) {
  return discovery::Reach{runtime.executor(), base, net::relay_map(), options.service_direct_addrs};
}

// The endpoint task and the net-event pump, with the two queues between them and the
// controller; the reach the directory task publishes through.
discovery::Reach start_network(ui::AppState& app, QWindow* window, const storage::IdentityKey& identity,
                               SharedState& shared, Runtime& runtime, const ActionOptions& options,
                               const OwnNames& names) {
  auto [command_tx, command_rx] = net::make_channel<net::NetCommand>();
  auto [event_tx, event_rx] = net::make_channel<net::NetEvent>();
  { auto old = shared.net_tx->exchange(command_tx); }
  const auto exe = options.running_exe();
  std::optional<net::SeederSender> seeder = start_seeder(runtime, exe);
  // The running account's signing key.
  { auto old = shared.identity_key->exchange(storage::IdentityKey::from_seed(identity.seed())); }
  net::EndpointTaskInputs inputs;
  inputs.profile = net::OwnProfile{names.display_name, std::string(kAppVersion), std::nullopt};
  inputs.commands = std::move(command_rx);
  inputs.events = std::move(event_tx);
  inputs.endpoint_slot = shared.endpoint_slot;
  inputs.turn = shared.endpoint_slot->next_turn();
  const std::uint64_t run = inputs.turn.run;
  inputs.identity = net::IdentitySeed(identity.seed());
  inputs.seeder = std::move(seeder);
  if (options.endpoint_settings) {
    inputs.settings = *options.endpoint_settings;
  } else {
    inputs.settings.endpoint = net::endpoint_options();
  }
  if (auto dir = storage::data_dir()) inputs.kept_ports = *dir / "endpoint-ports";
  discovery::Reach reach = service_reach(runtime, options, inputs.settings.endpoint);
  inputs.publish_addr = directory_publish_hook(reach);
  auto& updates = ModelUpdates::of(app, shared);
  updates.use_window(WindowRef::here(&app, window));
  inputs.store_room = updates.writer()->store_room();
  runtime.spawn(endpoint_task(shared, std::move(inputs), exe, runtime.slow_executor()));
  start_net_event_pump(runtime, std::move(event_rx), run, WindowRef::here(&app, window), shared, updates.writer());
  return reach;
}

// The address records cached by earlier sessions, and dial hints from them for a fast reconnect.
void load_address_cache(SharedState& shared) {
  auto records = shared.db->with([](storage::Connection& db) {
    auto loaded = storage::load_addr_records(db);
    return loaded ? std::move(*loaded) : std::vector<records::SignedAddr>{};
  });
  const std::int64_t now = storage::unix_seconds();
  std::size_t kept = 0;
  shared.addr_map->with([&](records::AddrMap& map) {
    for (auto& record : records) {
      if (records::accept_addr_record(map, std::move(record), now, std::nullopt)) ++kept;
    }
  });
  if (kept > 0) core_log()->info("discovery: loaded {} cached address record(s)", kept);
  std::vector<std::pair<EndpointId, p2p::EndpointAddr>> hints;
  shared.addr_map->with([&](records::AddrMap& map) {
    for (const auto& [id, entry] : map) {
      if (auto addr = discovery::endpoint_addr_from_record(entry.body)) hints.emplace_back(id, std::move(*addr));
    }
  });
  for (auto& [id, addr] : hints) shared.send_net(net::cmd::SetPeerAddr{id, std::move(addr)});
  if (!hints.empty()) core_log()->info("seeded {} dial hint(s) from address cache for fast reconnect", hints.size());
}

// Replacing the sender ends the directory task of an earlier bring-up.
void start_directory(SharedState& shared, Runtime& runtime, const ActionOptions& options, discovery::Reach reach) {
  auto [wake_tx, wake_rx] = net::make_channel<PublishWake>();
  { auto old = shared.addr_publish_tx->exchange(std::move(wake_tx)); }
  runtime.spawn(directory_task(shared, std::move(wake_rx), std::move(reach), options.directory_loop));
}

}  // namespace

void bring_up(ui::AppState& app, QWindow* window, storage::IdentityKey identity, SharedState shared,
              Runtime& runtime, const ActionOptions& options) {
  seal_plaintext_history(shared);
  // Before any friend's message can come, and before the lists are read.
  ModelUpdates::of(app, shared).apply_kept_changes();
  const OwnNames names = read_own_names(shared);
  show_main_screen(app, shared, names);
  discovery::Reach reach = start_network(app, window, identity, shared, runtime, options, names);
  load_address_cache(shared);
  start_directory(shared, runtime, options, std::move(reach));
}

}  // namespace talvex::app
