// The add-friend dialog, requests, muting, renaming and removal.
#include <QClipboard>

#include <set>

#include "fixture.hpp"
#include "talvex/app/actions/names.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app::testing {
namespace {

// Drives the friend handlers through the app state as the UI would, then checks what they leave in
// the store, the list models, the dialogs and the command queue. List writes go through a store
// writer, so frame() settles them before the rows and models are compared. sent() empties the
// queue, so a later call returns just the commands issued since the previous one. The name
// registry is an id that can't be reached, so lookup results are handed straight to
// username_resolved_on_ui instead of coming from a real lookup.
class FriendsTest : public ActionsTest {
 protected:
  void SetUp() override {
    name_an_unreachable_registry();
    unlocked_without_network();
  }
  void TearDown() override { unsetenv("TALVEX_NAME_PEER"); }

  std::vector<storage::StoredFriend> friends() {
    // The fixture refuses list reads on this thread; this guard lifts that while it is in scope,
    // so it has to outlive the read. A failed read comes back as an empty list.
    storage::ListReadsAllowedHere checking;
    return shared.db->with([](storage::Connection& db) {
      auto f = storage::list_friends(db);
      return f ? *f : std::vector<storage::StoredFriend>{};
    });
  }
  std::vector<storage::StoredRequest> requests() {
    storage::ListReadsAllowedHere checking;
    return shared.db->with([](storage::Connection& db) {
      auto r = storage::list_pending_requests(db);
      return r ? *r : std::vector<storage::StoredRequest>{};
    });
  }
  static QString text(const EndpointId& id) { return QString::fromStdString(records::endpoint_id_hex(id)); }
};

// Adding an id that also has a pending request turns the two into one contact: the request row
// disappears and the friend row stays.
TEST_F(FriendsTest, AddByEndpointId) {
  const auto id = peer_id(3);
  shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::upsert_pending_request(db, id, "Bob")); });
  // A leftover status shows that opening the dialog doesn't clear it; the successful add does.
  app.set_add_friend_status("old");
  app.open_add_friend();
  EXPECT_TRUE(app.add_friend_open());
  EXPECT_EQ(app.add_friend_status(), "old");
  // The blanks and the newline around the id have to be trimmed for it to parse.
  app.set_add_friend_input("  " + text(id) + "\n");
  app.add_friend();
  frame();
  auto list = friends();
  ASSERT_EQ(list.size(), 1u);
  // The name comes from the id, its first ten hex digits and an ellipsis, and not from the
  // request's "Bob".
  EXPECT_EQ(list[0].name, records::endpoint_id_hex(id).substr(0, 10) + "…");
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(app.contacts_model().rows().size(), 1u);
  EXPECT_FALSE(app.add_friend_open());
  EXPECT_EQ(app.add_friend_status(), "");
  // Draining the queue here lets the check after the second add expect one command again.
  auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<net::cmd::AddFriend>(commands[0]).id, id);

  // Again: the row keeps its name, the command goes out anyway.
  shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::upsert_friend_custom_name(db, id, "Bobby")); });
  app.open_add_friend();
  app.set_add_friend_input(text(id));
  app.add_friend();
  frame();
  EXPECT_EQ(friends().at(0).name, "Bobby");
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(FriendsTest, AddRefusesTheOwnId) {
  app.open_add_friend();
  app.set_add_friend_input(text(own));
  app.add_friend();
  EXPECT_TRUE(friends().empty());
  // The dialog stays open with its message, so the input can be corrected.
  EXPECT_TRUE(app.add_friend_open());
  EXPECT_EQ(app.add_friend_status(), "That is your own id.");
  EXPECT_TRUE(sent().empty());
}

TEST_F(FriendsTest, AddByUsernameValidation) {
  struct Case {
    const char* input;
    const char* status;
  };
  // Blank input is ignored without a message. One leading @ is dropped, so "@@blue_cat" still
  // begins with an @ and is refused; "ab" is refused as well. Capitals are lowered before the
  // lookup, so "@Blue_Cat" and "blue_cat" give the same status.
  const Case cases[] = {
      {"   ", ""},
      {"@@blue_cat", "Enter a valid endpoint id or @username."},
      {"ab", "Enter a valid endpoint id or @username."},
      {"@Blue_Cat", "Resolving @blue_cat…"},
      {"blue_cat", "Resolving @blue_cat…"},
  };
  for (const auto& c : cases) {
    // Neighbouring cases expect the same text, so the status is reset to keep one case from
    // passing on what the previous one left.
    app.set_add_friend_status("");
    app.open_add_friend();
    app.set_add_friend_input(c.input);
    app.add_friend();
    // Read straight after the call, without running the UI loop in between, so this is the status
    // of a lookup still under way.
    EXPECT_EQ(app.add_friend_status().toStdString(), c.status) << c.input;
  }
  // Upper-case hex is not an id; as a username it is too long.
  app.set_add_friend_input(text(peer_id(3)).toUpper());
  app.add_friend();
  EXPECT_EQ(app.add_friend_status(), "Enter a valid endpoint id or @username.");
}

TEST_F(FriendsTest, LookupOutcomes) {
  const auto found = peer_id(4);
  // Puts the dialog in the state it has while a lookup is running, which is where each outcome
  // below begins.
  auto resolving = [&] {
    app.set_add_friend_open(true);
    app.set_add_friend_status("Resolving @blue_cat…");
  };
  resolving();
  username_resolved_on_ui(app, LookupOutcome(fail("registry busy, retry in 5ms")), "blue_cat", shared);
  EXPECT_EQ(app.add_friend_status(), "Lookup failed: registry busy, retry in 5ms");

  // A lookup that succeeds but finds nobody is a nullopt, distinct from the error above, and gets
  // its own message.
  resolving();
  username_resolved_on_ui(app, LookupOutcome(std::nullopt), "blue_cat", shared);
  EXPECT_EQ(app.add_friend_status(), "No user @blue_cat.");

  resolving();
  username_resolved_on_ui(app, LookupOutcome(name_client::ResolvedName{found, {}}), "blue_cat", shared);
  frame();
  ASSERT_EQ(friends().size(), 1u);
  EXPECT_EQ(friends()[0].username, std::optional<std::string>("blue_cat"));
  EXPECT_FALSE(app.add_friend_open());
  // at(0) throws when nothing was sent, which fails the test instead of reading past the end.
  EXPECT_EQ(std::get<net::cmd::AddFriend>(sent().at(0)).id, found);

  // Pinned to another id: the conflict dialog, nothing stored.
  resolving();
  // Depends on the step before: blue_cat was stored for peer 4, and now peer 5 comes back for the
  // same name. The friend count below therefore stays at 1.
  username_resolved_on_ui(app, LookupOutcome(name_client::ResolvedName{peer_id(5), {}}), "blue_cat", shared);
  frame();
  EXPECT_TRUE(app.username_conflict_open());
  EXPECT_EQ(app.username_conflict_name(),
            "@blue_cat now resolves to a different identity than the contact you already have. The existing contact "
            "was left unchanged. If they genuinely switched devices, remove the old contact first, then add "
            "@blue_cat again.");
  EXPECT_FALSE(app.add_friend_open());
  EXPECT_EQ(friends().size(), 1u);
  app.close_username_conflict();
  EXPECT_FALSE(app.username_conflict_open());
  EXPECT_EQ(app.username_conflict_name(), "");

  // A lookup that ends after its dialog was closed still adds the friend.
  app.set_add_friend_open(true);
  app.set_add_friend_status("Resolving @red_fox…");
  // Closing the dialog doesn't cancel the lookup. Its outcome adds the friend, and the dialog must
  // not reopen.
  app.close_add_friend();
  username_resolved_on_ui(app, LookupOutcome(name_client::ResolvedName{peer_id(6), {}}), "red_fox", shared);
  frame();
  ASSERT_EQ(friends().size(), 2u);
  EXPECT_FALSE(app.add_friend_open());
  (void)sent();

  // Nor does one that names the own id.
  resolving();
  username_resolved_on_ui(app, LookupOutcome(name_client::ResolvedName{own, {}}), "me_myself", shared);
  // The first call ran while the status still named @blue_cat; the second runs with the status of
  // its own lookup, and the message is checked after that one.
  app.set_add_friend_status("Resolving @me_myself…");
  username_resolved_on_ui(app, LookupOutcome(name_client::ResolvedName{own, {}}), "me_myself", shared);
  EXPECT_EQ(app.add_friend_status(), "That is your own id.");
  EXPECT_EQ(friends().size(), 2u);
}

TEST_F(FriendsTest, PasteFriendId) {
  QGuiApplication::clipboard()->setText("  abc \n");
  app.paste_friend_id();
  EXPECT_EQ(app.add_friend_input(), "abc");
  // An empty clipboard makes the read fail after the fixture's two attempts, 1 ms apart. The toast
  // reports it, and the "abc" pasted earlier must survive.
  QGuiApplication::clipboard()->clear();
  app.paste_friend_id();
  EXPECT_EQ(app.toast_text(), "Clipboard empty or busy");
  EXPECT_EQ(app.add_friend_input(), "abc");
}

TEST_F(FriendsTest, AcceptAndRejectRequests) {
  const auto a = peer_id(3), b = peer_id(4);
  shared.db->with([&](storage::Connection& db) {
    ASSERT_TRUE(storage::upsert_pending_request(db, a, ""));
    ASSERT_TRUE(storage::upsert_pending_request(db, b, "Bee"));
  });
  app.accept_friend_request(text(a) + " ", "");  // the argument is taken as it is
  frame();
  EXPECT_TRUE(friends().empty());
  // With no name given, the contact is named after the first ten hex digits of its id.
  app.accept_friend_request(text(a), "");
  frame();
  ASSERT_EQ(friends().size(), 1u);
  ASSERT_EQ(app.contacts_model().rows().size(), 1u);
  EXPECT_EQ(friends()[0].name, text(a).left(10).toStdString() + "…");
  EXPECT_EQ(std::get<net::cmd::AcceptFriend>(sent().at(0)).id, a);

  // The trailing blank keeps this from matching an id, so Bee's request is still there. The same
  // text without the blank removes it.
  app.reject_friend_request(text(b) + " ");
  frame();
  EXPECT_EQ(requests().size(), 1u);
  app.reject_friend_request(text(b));
  frame();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(app.contact_requests_model().rows().empty());
  // The acceptance was drained above, so the first command here belongs to the rejection, which
  // also ends the session with that peer.
  EXPECT_EQ(std::get<net::cmd::CloseSession>(sent().at(0)).id, b);
}

TEST_F(FriendsTest, MuteTrimsItsArgument) {
  const auto a = peer_id(3);
  shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::accept_request(db, a, "A")); });
  // Unlike accepting and rejecting, muting accepts blanks around the id. The row is read without
  // frame(), so the flag must be in the store when the call returns, and no command goes to the
  // network.
  app.set_contact_muted(" " + text(a) + " ", true);
  EXPECT_TRUE(friends().at(0).muted);
  EXPECT_TRUE(sent().empty());
}

TEST_F(FriendsTest, RenameTheOpenConversation) {
  const auto stranger = peer_id(3);
  // With no conversation open there is nobody to rename, so the dialog stays shut.
  app.open_rename_friend();
  EXPECT_FALSE(app.rename_open());
  app.select_chat(text(stranger));
  app.open_rename_friend();
  EXPECT_TRUE(app.rename_open());
  // The chat partner isn't a friend yet, so there is no name to fill in.
  EXPECT_EQ(app.rename_input(), "");
  // A name of blanks is refused: the dialog stays open and no friend row is made.
  app.set_rename_input("   ");
  app.save_friend_name();
  EXPECT_TRUE(app.rename_open());
  EXPECT_TRUE(friends().empty());
  // Saving a name for a stranger creates the friend row, with the name trimmed. It stays a local
  // change, since no command is sent.
  app.set_rename_input("  Carol ");
  app.save_friend_name();
  EXPECT_FALSE(app.rename_open());
  frame();
  ASSERT_EQ(friends().size(), 1u);
  EXPECT_EQ(friends()[0].name, "Carol");
  ASSERT_EQ(app.contacts_model().rows().size(), 1u);
  EXPECT_EQ(app.contacts_model().rows()[0].name, QStringLiteral("Carol"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(FriendsTest, RemoveActsOnTheContactTheDialogNamed) {
  const auto a = peer_id(3), b = peer_id(4);
  shared.db->with([&](storage::Connection& db) {
    ASSERT_TRUE(storage::accept_request(db, a, "A"));
    ASSERT_TRUE(storage::accept_request(db, b, "B"));
  });
  app.select_chat(text(a));
  app.set_remove_friend_open(true);  // the UI opens the dialog for A
  app.select_chat(text(b));          // and B is open by the time it is confirmed
  // Both peers count as connected, so the check below can tell that removing A takes A out of the
  // set and leaves B.
  shared.connected_peers->set({a, b});
  app.confirm_remove_friend();
  EXPECT_FALSE(app.remove_friend_open());
  frame();
  auto list = friends();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].endpoint_id, b);
  EXPECT_EQ(std::get<net::cmd::RemoveFriend>(sent().at(0)).id, a);
  EXPECT_EQ(shared.connected_peers->get(), std::set<EndpointId>{b});
  EXPECT_EQ(shared.open_chat->get(), std::optional<EndpointId>(b));  // B stays open

  // Without a dialog, removal acts on the open conversation.
  app.remove_friend();
  frame();
  EXPECT_TRUE(friends().empty());
  EXPECT_FALSE(shared.open_chat->get().has_value());
  EXPECT_EQ(app.selected_contact(), -1);
  EXPECT_FALSE(app.chat_open());
  // No conversation is open any more, so this call does nothing. A's command was drained earlier,
  // and the single one counted below is B's removal.
  app.remove_friend();
  EXPECT_EQ(sent().size(), 1u);

  app.set_remove_friend_open(true);
  app.cancel_remove_friend();
  EXPECT_FALSE(app.remove_friend_open());
}

// A removed friend's draft goes with the friend: out of the composer at once when its chat was
// open, out of the store with the friend, and not back when the same key is a friend again. The
// draft of the conversation left open stays.
TEST_F(FriendsTest, ARemovedFriendsDraftGoesWithTheFriend) {
  const auto a = peer_id(3), b = peer_id(4);
  const std::string key_a = "draft:" + records::endpoint_id_hex(a);
  // Two passes: the removal is confirmed once with A's chat open and once with B's. The dialog
  // names A in both, but A's draft is in the composer just in the first.
  for (const bool a_open : {true, false}) {
    SCOPED_TRACE(a_open ? "A open" : "B open");
    shared.db->with([&](storage::Connection& db) {
      ASSERT_TRUE(storage::accept_request(db, a, "A"));
      ASSERT_TRUE(storage::accept_request(db, b, "B"));
    });
    app.select_chat(text(a));
    app.set_draft_text("words for A");
    app.set_remove_friend_open(true);  // the dialog names A
    app.select_chat(text(b));          // A's draft is kept as B opens
    app.set_draft_text("words for B");
    // Going back to A loads its stored draft into the composer again.
    if (a_open) app.select_chat(text(a));
    EXPECT_EQ(app.draft_text(), a_open ? "words for A" : "words for B");
    frame();
    // Proves the draft was really written, so that its absence after the removal means it was
    // deleted.
    ASSERT_TRUE(setting(key_a).has_value()) << "A's draft is in the store";

    app.confirm_remove_friend();
    EXPECT_EQ(app.draft_text(), a_open ? "" : "words for B");
    frame();
    EXPECT_EQ(setting(key_a), std::nullopt);
    // Leaving a chat is when its draft is kept, so this is the moment a stale draft could be
    // written back.
    app.select_chat("");
    frame();
    EXPECT_EQ(setting(key_a), std::nullopt) << "nothing wrote it back";

    shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::accept_request(db, a, "A")); });
    app.select_chat(text(a));
    EXPECT_EQ(app.draft_text(), "");
    app.select_chat("");
    // Both passes share one store, so the friends are deleted to let the next one accept them
    // afresh.
    for (const auto& id : {a, b}) {
      shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::delete_friend(db, id)); });
    }
  }
}

// The list writes go to the store in the order they were asked, however soon after each other.
TEST_F(FriendsTest, ListWritesKeepTheirOrder) {
  const auto a = peer_id(3), b = peer_id(4);
  shared.db->with([&](storage::Connection& db) {
    ASSERT_TRUE(storage::accept_request(db, a, "A"));
    ASSERT_TRUE(storage::upsert_pending_request(db, b, "Bee"));
  });
  // No frame() between the calls, so the writes follow each other closely. A is renamed and then
  // removed, and ends up gone; B is accepted and then rejected, and ends up a friend who is also
  // marked as rejected.
  app.select_chat(text(a));
  app.open_rename_friend();
  app.set_rename_input("Renamed");
  app.save_friend_name();
  app.remove_friend();
  app.accept_friend_request(text(b), "Bee");
  app.reject_friend_request(text(b));
  frame();
  // The rename does not bring the removed friend back; the rejection follows the acceptance.
  auto list = friends();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].endpoint_id, b);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(shared.db->with([&](storage::Connection& db) { return *storage::is_rejected(db, b); }));
  std::vector<std::string> kinds;
  for (const auto& c : sent()) {
    if (std::holds_alternative<net::cmd::RemoveFriend>(c)) kinds.push_back("remove");
    if (std::holds_alternative<net::cmd::AcceptFriend>(c)) kinds.push_back("accept");
    if (std::holds_alternative<net::cmd::CloseSession>(c)) kinds.push_back("close");
  }
  // Commands keep the same order as the calls; the rename adds none.
  EXPECT_EQ(kinds, (std::vector<std::string>{"remove", "accept", "close"}));
  ASSERT_EQ(app.contacts_model().rows().size(), 1u);
  EXPECT_EQ(app.contacts_model().rows()[0].name, QStringLiteral("Bee"));
}

// A friend added by hand right after its removal stays, and a username whose old contact was
// just removed is pinned on its new owner: the removals, waiting for the store writer, are
// written before the additions.
TEST_F(FriendsTest, AddedRightAfterARemovalStays) {
  const auto a = peer_id(3), old_owner = peer_id(4), new_owner = peer_id(5);
  shared.db->with([&](storage::Connection& db) {
    ASSERT_TRUE(storage::accept_request(db, a, "A"));
    ASSERT_TRUE(storage::add_friend_with_username(db, old_owner, "blue_cat", "blue_cat"));
  });
  // The writer is held in a resend, so that the removals wait in its queue.
  auto writer = ModelUpdates::of(app, shared).writer();
  std::promise<void> release;
  std::latch holding(1);
  // The hook captures locals by reference and must be taken out before they go, which happens
  // after frame(). The latch counts one, matching the single resend queued below.
  writer->after_resend_read([&, released = release.get_future().share()] {
    holding.count_down();
    released.wait();
  });
  // This job serves just to bring the writer into the hook; its message doesn't matter.
  ModelUpdates::of(app, shared).write(store_job::Resend{a, 1});
  // Once this returns the writer is known to be stuck, so the removals below can't have reached
  // the store yet.
  holding.wait();

  app.select_chat(text(a));
  app.remove_friend();
  app.open_add_friend();
  app.set_add_friend_input(text(a));
  // The store still holds A's old row at this point. If the addition were written ahead of the
  // removal, the removal would then delete the friend just added.
  app.add_friend();
  app.select_chat(text(old_owner));
  app.remove_friend();
  app.set_add_friend_open(true);
  // In the store blue_cat still belongs to old_owner here. Judged against that row, the new owner
  // would raise the conflict dialog, which the check below rules out.
  username_resolved_on_ui(app, LookupOutcome(name_client::ResolvedName{new_owner, {}}), "blue_cat", shared);
  // Has to come before frame(), which needs the writer to get through its queue.
  release.set_value();
  frame();
  writer->after_resend_read(nullptr);

  std::set<std::string> ids;
  for (const auto& f : friends()) ids.insert(text(f.endpoint_id).toStdString());
  EXPECT_EQ(ids, (std::set<std::string>{text(a).toStdString(), text(new_owner).toStdString()}));
  EXPECT_FALSE(app.username_conflict_open());
  EXPECT_FALSE(app.add_friend_open());
  EXPECT_EQ(app.contacts_model().rows().size(), 2u);
  std::vector<std::string> kinds;
  for (const auto& c : sent()) {
    if (auto* r = std::get_if<net::cmd::RemoveFriend>(&c)) kinds.push_back(r->id == a ? "remove a" : "remove old");
    if (auto* f = std::get_if<net::cmd::AddFriend>(&c)) kinds.push_back(f->id == a ? "add a" : "add new");
  }
  // The network is told in the order of the calls, with each removal ahead of the addition that
  // depends on it.
  EXPECT_EQ(kinds, (std::vector<std::string>{"remove a", "add a", "remove old", "add new"}));
}

TEST_F(FriendsTest, ContactMenuToggles) {
  // No conversation is selected, and the menu opens all the same.
  app.open_contact_menu();
  EXPECT_TRUE(app.contact_menu_open());
  app.close_contact_menu();
  EXPECT_FALSE(app.contact_menu_open());
}

}  // namespace
}  // namespace talvex::app::testing
