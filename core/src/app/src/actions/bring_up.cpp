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

// The hello's hash comes first, so that no hello goes out without it; it reads all of the
// (large) executable, which is why it runs on the slow-work thread and not in the bring-up.
asio::awaitable<void> endpoint_task(net::EndpointTaskInputs inputs, std::optional<std::filesystem::path> exe,
                                    asio::any_io_executor slow) {
  auto hash = [exe] { return hash_executable(exe); };
  if (auto digest = co_await run_on(slow, std::move(hash))) {
    inputs.profile.key = *digest;
  } else {
    core_log()->warn("can't hash own binary for gossip Hello: {}", digest.error().full());
  }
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

discovery::Reach service_reach(Runtime& runtime, const ActionOptions& options, const p2p::EndpointOptions& base) {
  return discovery::Reach{runtime.executor(), base, net::relay_map(), options.service_direct_addrs};
}

}  // namespace

void bring_up(ui::AppState& app, QWindow* window, storage::IdentityKey identity, SharedState shared,
              Runtime& runtime, const ActionOptions& options) {
  seal_plaintext_history(shared);
  // 1-2. Friends and the nickname.
  auto friend_ids = shared.db->with([](storage::Connection& db) {
    auto ids = storage::list_friend_ids(db);
    return ids ? std::move(*ids) : std::vector<EndpointId>{};
  });
  const std::optional<std::string> nickname = shared.db->with([](storage::Connection& db) -> std::optional<std::string> {
    auto value = storage::get_setting(db, "nickname");
    if (!value) return std::nullopt;
    return value->value_or("me");
  });
  // 3. The backup reminder stays until the phrase was acknowledged.
  app.set_backup_reminder(read_setting(shared, "backup_acknowledged") != std::optional<std::string>("1"));
  // 4-7. Registry, username and the own names.
  const bool registry_known = name_client::name_peer_id().has_value();
  app.set_username_registry_available(registry_known);
  const std::optional<std::string> username = read_setting(shared, "my_username");
  const std::string display_name = display_name_or_fallback(nickname, username);
  app.set_own_username_label(username ? qs("@" + *username) : QString());
  app.set_own_username(username ? qs(*username) : QString());
  // 8. The tour, unless the username must be chosen first or the demo mode runs.
  const bool tour_done = read_setting(shared, "tutorial_completed") == std::optional<std::string>("1");
  const char* debug = std::getenv("TALVEX_UI_DEBUG");
  const bool demo = debug != nullptr && std::string_view(debug) == "1";
  const bool username_required = registry_known && !username;
  if (!tour_done && !username_required && !demo) {
    app.set_tour_step(ui::TourStep::Profile);
    app.set_tour_visible(true);
  }
  // 9. The rest of the UI.
  // The sidebar's order comes with its rows, from the store reader.
  shared.contact_order->set({});
  show_list_changes(app, shared, ChangedLists::contacts_and_requests);
  app.set_own_initial(avatar_initial(qs(display_name)));
  app.set_own_nickname(qs(display_name));
  app.set_own_endpoint_id({});
  app.set_screen(ui::AppScreen::Main);
  if (username_required) {
    app.set_username_input({});
    app.set_username_status({});
    app.set_username_busy(false);
    app.set_username_required(true);
    app.set_username_open(true);
  } else {
    app.set_username_required(false);
  }

  // 10. The two queues between the controller and the endpoint task.
  auto [command_tx, command_rx] = net::make_channel<net::NetCommand>();
  auto [event_tx, event_rx] = net::make_channel<net::NetEvent>();
  { auto old = shared.net_tx->exchange(command_tx); }
  // 12-13. The hello's hash (computed by the endpoint task before it starts) and version.
  // 14. The seeder serves the running build to friends, once its manifest lies beside it.
  std::optional<net::SeederSender> seeder;
  const auto exe = options.running_exe();
  if (auto files = seeder_files(exe)) {
    auto [seeder_tx, seeder_rx] = net::make_channel<net::SeederConnection>();
    runtime.spawn(update_seeder::run_update_seeder(std::move(seeder_rx), *exe, files->manifest, runtime.slow_executor()));
    seeder = std::move(seeder_tx);
  } else {
    core_log()->info("no seeder manifest on disk; in-process update seeder disabled");
  }
  // 15. The running account's signing key.
  { auto old = shared.identity_key->exchange(storage::IdentityKey::from_seed(identity.seed())); }
  // 16. The endpoint task.
  net::EndpointTaskInputs inputs;
  inputs.friends = friend_ids;
  inputs.profile = net::OwnProfile{display_name, std::string(kAppVersion), std::nullopt};
  inputs.commands = std::move(command_rx);
  inputs.events = std::move(event_tx);
  inputs.endpoint_slot = shared.endpoint_slot;
  inputs.turn = shared.endpoint_slot->next_turn();
  inputs.identity = net::IdentitySeed(identity.seed());
  inputs.seeder = std::move(seeder);
  if (options.endpoint_settings) {
    inputs.settings = *options.endpoint_settings;
  } else {
    inputs.settings.endpoint = net::endpoint_options();
  }
  const discovery::Reach reach = service_reach(runtime, options, inputs.settings.endpoint);
  inputs.publish_addr = directory_publish_hook(reach);
  runtime.spawn(endpoint_task(std::move(inputs), exe, runtime.slow_executor()));
  // 17. The net-event pump.
  auto& updates = ModelUpdates::of(app, shared);
  updates.use_window(WindowRef::here(&app, window));
  start_net_event_pump(runtime, std::move(event_rx), WindowRef::here(&app, window), shared, updates.writer());
  // 18. The address cache.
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
  // 19. Dial hints for a fast reconnect.
  std::vector<std::pair<EndpointId, p2p::EndpointAddr>> hints;
  shared.addr_map->with([&](records::AddrMap& map) {
    for (const auto& [id, entry] : map) {
      if (auto addr = discovery::endpoint_addr_from_record(entry.body)) hints.emplace_back(id, std::move(*addr));
    }
  });
  for (auto& [id, addr] : hints) shared.send_net(net::cmd::SetPeerAddr{id, std::move(addr)});
  if (!hints.empty()) core_log()->info("seeded {} dial hint(s) from address cache for fast reconnect", hints.size());
  // 20. The directory task; replacing the sender ends the one of an earlier bring-up.
  auto [wake_tx, wake_rx] = net::make_channel<PublishWake>();
  { auto old = shared.addr_publish_tx->exchange(std::move(wake_tx)); }
  runtime.spawn(directory_task(shared, std::move(wake_rx), reach, options.directory_loop));
}

}  // namespace talvex::app
