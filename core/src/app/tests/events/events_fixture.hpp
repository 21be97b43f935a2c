#pragma once
// A controller without QML: the real root state, a real store in a temporary directory and
// a real shared state with the command queue's receiving end kept here.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <array>
#include <filesystem>
#include <optional>
#include <memory>
#include <vector>

#include "talvex/testing/temp_dir.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/net_events.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/records/addr.hpp"
#include "talvex/records/keys.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app::testing {

inline QGuiApplication& gui_app() {
  static int argc = 1;
  static char name[] = "app_events_tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

// A fixed identity per number: its seed and public key.
struct TestPeer {
  std::array<std::uint8_t, 32> seed{};
  EndpointId id{};
};
inline TestPeer peer(std::uint8_t n) {
  TestPeer p;
  p.seed.fill(n);
  p.id = records::public_key_of(p.seed);
  return p;
}

class ControllerTest : public ::testing::Test {
 protected:
  // The store in `store`, else in a temporary directory.
  explicit ControllerTest(std::optional<std::filesystem::path> store = std::nullopt) {
    gui_app();
    // The lists are read on the store reader's thread, never here.
    storage::refuse_list_reads_here([](const char* what) { ADD_FAILURE() << what << " ran on the UI thread"; });
    auto db = storage::open_db_at(store.value_or(dir.path() / "talvex.sqlite"));
    EXPECT_TRUE(db.has_value());
    shared = SharedState::create(std::move(*db));
    state = std::make_unique<ui::AppState>(nullptr);
    window = WindowRef::here(state.get(), nullptr);
    key.mutable_bytes()[0] = 7;
    shared.my_id->set(me.id);
    shared.at_rest_key->set(key);
    shared.identity_key->set(storage::IdentityKey::from_seed(me.seed));
    auto [tx, rx] = net::make_channel<net::NetCommand>();
    shared.net_tx->set(tx);
    commands = std::move(rx);
  }

  ~ControllerTest() override { storage::refuse_list_reads_here(nullptr); }

  // An event, then the frame that shows what it changed.
  void handle(net::NetEvent event) {
    handle_net_event(window, *state, std::move(event), shared);
    frame();
  }
  // The writes and reads of the lists done, then the frame that shows them.
  void frame() { ModelUpdates::of(*state, shared).settle(); }
  // The conversation with `peer` opened as the controller opens it, and shown.
  void open_conversation_of(const EndpointId& peer_id) {
    shared.open_chat->set(peer_id);
    ModelUpdates::of(*state, shared).open_conversation(peer_id);
    frame();
  }
  void refresh_contacts() {
    show_list_changes(*state, shared, ChangedLists::contacts);
    frame();
  }
  void incoming(const EndpointId& from, net::PeerMessage msg) {
    handle(net::ev::Incoming{std::move(msg), from});
  }
  void lock() { shared.at_rest_key->set(std::nullopt); }

  void add_friend(const TestPeer& p, const std::string& name) {
    shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::accept_request(db, p.id, name)); });
  }

  // Every command queued since the last call.
  std::vector<net::NetCommand> sent() {
    std::vector<net::NetCommand> out;
    while (auto c = commands.try_recv()) out.push_back(std::move(*c));
    return out;
  }

  std::vector<storage::StoredMessage> history(const EndpointId& peer_id) {
    storage::ListReadsAllowedHere checking;
    return shared.db->with([&](storage::Connection& db) {
      auto m = storage::load_messages(db, key, peer_id, 1000);
      EXPECT_TRUE(m.has_value());
      return m ? *m : std::vector<storage::StoredMessage>{};
    });
  }

  void send_own(const EndpointId& to, std::uint64_t msg_id, const std::string& body, std::int64_t ts,
                bool queue = true) {
    shared.db->with([&](storage::Connection& db) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
      ASSERT_TRUE(storage::insert_message(db, key, to, me.id, true, {bytes, body.size()}, ts, 0, msg_id, false));
      if (queue) {
        ASSERT_TRUE(storage::enqueue_outbox(db, key, msg_id, to, {bytes, body.size()}, ts));
      }
    });
  }

  talvex::testing::TempDir dir;
  TestPeer me = peer(1);
  storage::AtRestKey key;
  SharedState shared;
  std::unique_ptr<ui::AppState> state;
  WindowRef window;
  net::Receiver<net::NetCommand> commands;
};

// Queued Send commands as (recipient, message).
inline std::vector<net::cmd::Send> sends(const std::vector<net::NetCommand>& commands) {
  std::vector<net::cmd::Send> out;
  for (const auto& c : commands) {
    if (const auto* s = std::get_if<net::cmd::Send>(&c)) out.push_back(*s);
  }
  return out;
}

}  // namespace talvex::app::testing
