/*
 * Feeds network events to the controller and checks what they leave behind: rows in the store,
 * commands for the network, entries in the shared address and version maps, and what the window
 * shows. The fixture's incoming() and handle() deliver an event, sent() hands over the commands
 * queued since its last call, and history() reads a conversation back from the store.
 * NetEventsTest starts with two friends in the contact list. ToastTest adds a hidden window and a
 * log in place of real notifications, so the choice between toast, banner and silence can be
 * checked.
 */
#include <gtest/gtest.h>

#include <QWindow>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "events_fixture.hpp"
#include "toast_log.hpp"
#include "talvex/app/events/addr_merge.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/toast.hpp"
#include "talvex/records/seal.hpp"
#include "talvex/storage/addr_records.hpp"
#include "talvex/storage/blob.hpp"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::peer;
using testing::sends;

class NetEventsTest : public ControllerTest {
 protected:
  testing::TestPeer ann = peer(2);
  testing::TestPeer bob = peer(3);

  // The list has to be loaded before an event arrives, because row_of() looks contacts up in the
  // model, not in the store. Ann sorts before Bob and so has row 0.
  void SetUp() override {
    add_friend(ann, "Ann");
    add_friend(bob, "Bob");
    refresh_contacts();  // as the unlock shows them
  }
  // Returns a reference into the model's rows, so it is to be read at once and not kept across
  // another event. A missing row is reported as a failure, and an empty item is returned, since
  // ASSERT cannot be used in a function that returns a value.
  const ui::ContactItem& row_of(const EndpointId& id) {
    const auto hex = QString::fromStdString(storage::endpoint_id_text(id));
    for (const auto& r : state->contacts_model().rows()) {
      if (r.endpoint_id == hex) return r;
    }
    ADD_FAILURE() << "no row";
    static ui::ContactItem none;
    return none;
  }
};

// The order matters to the sender: an Ack says that the message is in the store, so it goes with a
// successful write, and again for a repeated message whose first Ack may have been lost.
TEST_F(NetEventsTest, ChatIsStoredOnceAcknowledgedAndCountedUnread) {
  incoming(ann.id, net::msg::Chat{42, 1000, "hello", false});
  auto stored = history(ann.id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].body, "hello");
  EXPECT_FALSE(stored[0].is_self);
  EXPECT_EQ(stored[0].msg_id, 42u);
  EXPECT_TRUE(stored[0].delivered);
  EXPECT_GT(stored[0].ts_received, 0);
  auto acks = sends(sent());
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].to, ann.id);
  EXPECT_EQ(std::get<net::msg::Ack>(acks[0].msg).msg_id, 42u);
  EXPECT_EQ(row_of(ann.id).unread, 1);
  EXPECT_EQ(row_of(ann.id).last_message, QStringLiteral("hello"));
  EXPECT_EQ(state->unread_total(), 1);
  EXPECT_EQ(state->unread_chats_model().rows().size(), 1u);

  // The body is sealed in the store, never in clear.
  shared.db->with([&](storage::Connection& db) {
    auto st = db.prepare("SELECT body_cipher FROM messages");
    ASSERT_TRUE(st && *st->step());
    auto blob = st->column_blob(0);
    EXPECT_EQ(std::string(blob.begin(), blob.end()).find("hello"), std::string::npos);
    // Opening the stored blob with the key gives the body back, which shows that the missing clear
    // text above is due to sealing and not to a lost body.
    auto opened = storage::open_blob(key, blob);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "hello");
  });

  // A duplicate is acknowledged again and not stored twice.
  incoming(ann.id, net::msg::Chat{42, 1000, "hello", false});
  EXPECT_EQ(history(ann.id).size(), 1u);
  // One Ack, not two, because the earlier one was already taken out by the first sent().
  ASSERT_EQ(sends(sent()).size(), 1u);
  EXPECT_EQ(state->unread_total(), 1);
}

// With the conversation open, a message is read on arrival: the unread count stays 0 and no banner
// is shown.
TEST_F(NetEventsTest, ChatOfTheOpenConversationIsAppendedAndRead) {
  shared.open_chat->set(ann.id);
  state->set_messages_at_bottom(true);
  incoming(ann.id, net::msg::Chat{7, storage::unix_millis(), "in view", false});
  const auto& rows = state->chat_messages_model().rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, QStringLiteral("in view"));
  EXPECT_EQ(rows[0].sender, QStringLiteral("Ann"));
  EXPECT_EQ(rows[0].msg_id, QStringLiteral("7"));
  EXPECT_NE(rows[0].id, QStringLiteral("-1"));
  EXPECT_FALSE(rows[0].late);
  // The tick is a counter that asks the view to jump to the end. It goes to 1 here and has to stay
  // at 1 for the next message, which arrives while the view is scrolled up.
  EXPECT_EQ(state->scroll_to_end_tick(), 1);
  EXPECT_EQ(row_of(ann.id).unread, 0);
  EXPECT_EQ(state->selected_contact(), 0);
  EXPECT_EQ(state->message_banner_peer(), QString());

  // Scrolled up: no jump to the end. From an hour ago: late, with the arrival time.
  state->set_messages_at_bottom(false);
  // An hour is 3600000 ms, beyond the delay allowed before a row counts as late.
  incoming(ann.id, net::msg::Chat{8, storage::unix_millis() - 3600000, "old", false});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].late);
  EXPECT_FALSE(rows[1].received_label.isEmpty());
  EXPECT_EQ(state->scroll_to_end_tick(), 1);
}

// Without the key a body cannot be sealed, so the message is dropped whole. Sending no Ack is what
// keeps it from being lost: the sender still holds it and tries again.
TEST_F(NetEventsTest, ChatWhileLockedIsNeitherStoredNorShownNorAcknowledged) {
  shared.open_chat->set(ann.id);
  lock();
  incoming(ann.id, net::msg::Chat{5, 1000, "secret", false});
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(state->chat_messages_model().rows().empty());
  EXPECT_EQ(state->message_banner_preview(), QString());
  // The key is put back first, because history() needs it to open bodies; an empty result while
  // locked would prove nothing.
  shared.at_rest_key->set(key);
  EXPECT_TRUE(history(ann.id).empty());
  // Once unlocked, the sender's next try is stored and acknowledged.
  incoming(ann.id, net::msg::Chat{5, 1000, "secret", false});
  EXPECT_EQ(history(ann.id).size(), 1u);
  EXPECT_EQ(sends(sent()).size(), 1u);
}

// A batch whose commit fails shows nothing and acknowledges nothing; it is tried again a little
// later, and once it commits the message is shown and stored once, also when the sender tried
// again meanwhile.
TEST_F(NetEventsTest, ChatsWhoseCommitFailsAreTriedAgainAndShownOnce) {
  // The conversation is open so that a row shown before its commit would be seen in the model.
  shared.open_chat->set(ann.id);
  auto& updates = ModelUpdates::of(*state, shared);
  // A commit hook that returns non-zero makes SQLite roll the transaction back. Hooks belong to
  // one connection, so it has to be set on the one the writer commits with.
  updates.with_writer_connection(
      [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), [](void*) { return 1; }, nullptr); });
  incoming(ann.id, net::msg::Chat{11, storage::unix_millis(), "lost once", false});
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(state->chat_messages_model().rows().empty());
  EXPECT_TRUE(history(ann.id).empty());
  updates.with_writer_connection([](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
  // The same message id comes again while the first copy waits for its next try. Both copies are
  // acknowledged, but they must end up as one stored message and one row.
  incoming(ann.id, net::msg::Chat{11, storage::unix_millis(), "lost once", false});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The retry comes after a delay that the test does not know, so it polls the store, up to the
  // deadline.
  while (history(ann.id).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  frame();
  EXPECT_EQ(sends(sent()).size(), 2u) << "each copy acknowledged";
  EXPECT_EQ(state->chat_messages_model().rows().size(), 1u);
  EXPECT_EQ(history(ann.id).size(), 1u);
}

// This older kind of message carries no id. It is stored with id 0, and there is nothing that an
// Ack could name.
TEST_F(NetEventsTest, LegacyTextIsStoredWithoutAcknowledgement) {
  incoming(ann.id, net::msg::LegacyText{1000, "old style"});
  auto stored = history(ann.id);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].msg_id, 0u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(NetEventsTest, HelloResendsTheOutboxOldestFirstAndNeverSilent) {
  // Queued out of order on purpose: ids 11, 10, 12 with times 2000, 1000, 3000. The resend has to
  // go by time, not by the order of queuing.
  send_own(ann.id, 11, "second", 2000);
  send_own(ann.id, 10, "first", 1000);
  send_own(ann.id, 12, "third", 3000);
  send_own(bob.id, 13, "for bob", 500);
  // One row that cannot be opened holds back nothing else.
  shared.db->with([&](storage::Connection& db) {
    // A single byte cannot be a sealed body, so message 11 fails to open. The two around it still
    // have to go out, and Bob's stays queued for his own greeting.
    auto st = db.prepare("UPDATE outbox SET body_cipher = x'00' WHERE msg_id = 11");
    ASSERT_TRUE(st && st->run());
  });
  handle(net::ev::PeerHello{ann.id, "", 7});
  const auto commands = sent();
  auto resent = sends(commands);
  // Then word that the resend is complete, for the session that greeted.
  auto resend_done = [](const std::vector<net::NetCommand>& c) {
    return c.empty() ? nullptr : std::get_if<net::cmd::ResendDone>(&c.back());
  };
  ASSERT_TRUE(resend_done(commands));
  EXPECT_EQ(resend_done(commands)->id, ann.id);
  // The session number of the greeting comes back unchanged, so that an answer can be matched with
  // the connection it belongs to.
  EXPECT_EQ(resend_done(commands)->session, 7u);
  ASSERT_EQ(resent.size(), 2u);
  EXPECT_EQ(resent[0].to, ann.id);
  // Compares every field, with the last one false: a resent message is not a silent one.
  EXPECT_EQ(std::get<net::msg::Chat>(resent[0].msg), (net::msg::Chat{10, 1000, "first", false}));
  EXPECT_EQ(std::get<net::msg::Chat>(resent[1].msg), (net::msg::Chat{12, 3000, "third", false}));
  EXPECT_TRUE(row_of(ann.id).online);
  EXPECT_FALSE(row_of(bob.id).online);

  // Entries stay queued until acknowledged; while locked nothing is sent, and the session is
  // still told so.
  lock();
  // The bodies cannot be opened without the key, so there are no messages to send, but the
  // completion still goes out, now for session 8.
  handle(net::ev::PeerHello{ann.id, "", 8});
  const auto locked = sent();
  EXPECT_TRUE(sends(locked).empty());
  ASSERT_TRUE(resend_done(locked));
  EXPECT_EQ(resend_done(locked)->session, 8u);
}

// A name from a greeting replaces an earlier name that is not a custom one, and an empty one
// changes nothing. A name that the user chose stays, whatever the friend calls itself.
TEST_F(NetEventsTest, HelloNameNeverReplacesACustomName) {
  handle(net::ev::PeerHello{ann.id, "Annie"});
  EXPECT_EQ(row_of(ann.id).name, QStringLiteral("Annie"));
  handle(net::ev::PeerHello{ann.id, ""});
  EXPECT_EQ(row_of(ann.id).name, QStringLiteral("Annie"));
  shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::upsert_friend_custom_name(db, bob.id, "Robert")); });
  handle(net::ev::PeerHello{bob.id, "Bobby"});
  EXPECT_EQ(row_of(bob.id).name, QStringLiteral("Robert"));
}

TEST_F(NetEventsTest, AckCountsOnlyFromThePeerTheMessageWentTo) {
  send_own(ann.id, 20, "to ann", 1000);
  shared.open_chat->set(ann.id);
  open_conversation_of(ann.id);
  ASSERT_EQ(state->chat_messages_model().rows().size(), 1u);
  EXPECT_FALSE(state->chat_messages_model().rows()[0].delivered);

  // Bob names Ann's message id. Ids are chosen by the sender and are no proof of having received
  // the message, so the Ack has to be matched with the recipient as well.
  incoming(bob.id, net::msg::Ack{20});
  EXPECT_FALSE(history(ann.id)[0].delivered);
  // A greeting serves as a probe here: it resends what is still in the outbox, so one send means
  // that the entry is still there.
  handle(net::ev::PeerHello{ann.id, ""});
  EXPECT_EQ(sends(sent()).size(), 1u) << "the outbox row survives a stranger's Ack";

  // The right Ack has three effects, checked in turn: the stored message and the shown row become
  // delivered, and the outbox entry goes, so the next greeting resends nothing.
  incoming(ann.id, net::msg::Ack{20});
  EXPECT_TRUE(history(ann.id)[0].delivered);
  EXPECT_TRUE(state->chat_messages_model().rows()[0].delivered);
  handle(net::ev::PeerHello{ann.id, ""});
  EXPECT_TRUE(sends(sent()).empty());
}

// Both friends use the id 30, since an id is unique for its sender alone. A delete must therefore
// match the conversation, the direction and the id.
TEST_F(NetEventsTest, PeerDeleteRemovesOnlyItsOwnIncomingMessage) {
  incoming(ann.id, net::msg::Chat{30, 1000, "from ann", false});
  incoming(bob.id, net::msg::Chat{30, 1000, "from bob", false});
  send_own(ann.id, 31, "mine", 2000, false);
  sent();
  incoming(ann.id, net::msg::DeleteMessage{31});
  EXPECT_EQ(history(ann.id).size(), 2u) << "own messages are never removed by a peer";
  // Messages stored without an id have 0 in its place, so a delete for 0 would match all of them
  // and has to be ignored.
  incoming(ann.id, net::msg::DeleteMessage{0});
  EXPECT_EQ(history(ann.id).size(), 2u);
  incoming(ann.id, net::msg::DeleteMessage{30});
  auto left = history(ann.id);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].is_self);
  EXPECT_EQ(history(bob.id).size(), 1u) << "another conversation keeps its message";
  // The deleted message may have been the preview, so the contact row has to be worked out again
  // from what is left.
  EXPECT_EQ(row_of(ann.id).last_message, QStringLiteral("You: mine"));
}

// Contact requests are listed in the order of arrival, with an empty claimed name kept as it is.
TEST_F(NetEventsTest, RequestsPresenceVersionsAndOwnId) {
  handle(net::ev::ContactRequest{peer(9).id, "Zed"});
  handle(net::ev::ContactRequest{peer(8).id, ""});
  const auto& requests = state->contact_requests_model().rows();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].claimed_name, QStringLiteral("Zed"));
  EXPECT_EQ(requests[1].claimed_name, QString());

  shared.open_chat->set(ann.id);
  handle(net::ev::PeerHello{ann.id, ""});
  // chat_open follows the presence of the peer whose conversation is open: true after its
  // greeting, false once it is gone.
  EXPECT_TRUE(state->chat_open());
  handle(net::ev::PeerVersion{ann.id, "0.2.14", std::nullopt});
  handle(net::ev::PeerVersion{ann.id, "0.2.15", std::nullopt});
  EXPECT_EQ(shared.peer_versions->get().at(ann.id), "0.2.15");
  handle(net::ev::PeerGone{ann.id});
  EXPECT_FALSE(state->chat_open());
  EXPECT_FALSE(row_of(ann.id).online);
  // Versions are kept for connected peers: a later one replaces the earlier, and the entry goes
  // with the peer.
  EXPECT_TRUE(shared.peer_versions->get().empty());

  const auto other = peer(5);
  handle(net::ev::EndpointReady{other.id});
  EXPECT_EQ(shared.my_id->get(), std::optional<EndpointId>(other.id));
  EXPECT_EQ(state->own_endpoint_id().toStdString(), storage::endpoint_id_text(other.id));
}

// The publisher is woken when the own address differs from the last one, so a repeated status must
// not lead to another publication.
TEST_F(NetEventsTest, NetStatusWakesThePublisherOnlyOnChange) {
  auto [tx, rx] = net::make_channel<PublishWake>();
  shared.addr_publish_tx->set(tx);
  p2p::EndpointAddr own{me.id, {"http://127.0.0.1:1"}, {asio::ip::udp::endpoint(asio::ip::make_address("8.8.8.8"), 5)}};
  handle(net::ev::NetStatus{own});
  handle(net::ev::NetStatus{own});
  EXPECT_EQ(shared.has_direct_addr->get(), 1u);
  // The first receive takes the wake from the first status, the second finds the channel empty:
  // the identical status added none.
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_FALSE(rx.try_recv().has_value());
  own.direct_addrs = {asio::ip::udp::endpoint(asio::ip::make_address("192.168.1.2"), 5)};
  handle(net::ev::NetStatus{own});
  // A private-range address cannot be reached from outside and does not count as direct. The
  // change still wakes the publisher, since the address published before no longer holds.
  EXPECT_EQ(shared.has_direct_addr->get(), 0u);
  EXPECT_TRUE(rx.try_recv().has_value());
}

// Address records signed by the owner's identity.
records::SignedAddr record_of(const testing::TestPeer& p, std::uint64_t seq, bool private_ = false) {
  // The records of one peer differ in `seq`, by which the newer one is told. They are signed with
  // the peer's own seed and issued at the current time, so they verify and have not expired.
  auto r = records::sign_addr_record(p.seed, std::string("http://127.0.0.1:9"),
                                     {records::DirectAddr{{127, 0, 0, 1}, 4000}}, seq, records::unix_now(),
                                     records::kAddrTtlSecs, private_, 0);
  EXPECT_TRUE(r.has_value());
  return *r;
}

// Leaves the sealed copy out; a test that needs one sets it afterwards.
net::msg::AddrRecord as_message(records::SignedAddr r) { return {std::move(r.body_bytes), std::move(r.sig), std::nullopt}; }

TEST_F(NetEventsTest, AddrRecordsMergeForFriendsAndSelfOnly) {
  // An accepted record goes three ways: into the map, to the network as an address to dial, and
  // into the store.
  incoming(ann.id, as_message(record_of(ann, 1)));
  EXPECT_EQ(shared.addr_map->get().count(ann.id), 1u);
  auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<net::cmd::SetPeerAddr>(commands[0]).id, ann.id);
  auto stored = shared.db->with([](storage::Connection& db) { return storage::load_addr_records(db); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);

  // Not newer: nothing changes. From someone else than its owner: rejected.
  incoming(ann.id, as_message(record_of(ann, 1)));
  incoming(bob.id, as_message(record_of(ann, 2)));
  EXPECT_TRUE(sent().empty());
  // Ann's map entry still has seq 1. Bob passed on a validly signed record of hers with seq 2, but
  // a single record is taken from its owner alone.
  EXPECT_EQ(shared.addr_map->get().at(ann.id).seq, 1u);

  // In a list: a stranger's is rejected; the own one is taken without a dial hint.
  incoming(bob.id, net::msg::AddrRecords{{record_of(peer(9), 1), record_of(me, 3)}});
  EXPECT_EQ(shared.addr_map->get().count(peer(9).id), 0u);
  // The own record may come back through a friend and is kept, but no dial command follows, as
  // there is no sense in connecting to oneself.
  EXPECT_EQ(shared.addr_map->get().count(me.id), 1u);
  EXPECT_TRUE(sent().empty());

  // A directory record for X naming Y is rejected; without the peer filter a stranger is kept.
  EXPECT_FALSE(merge_addr_record(shared, record_of(peer(9), 1), bob.id, false));
  // The same record passes once the expected id is its owner's, so the refusal above was due to
  // the id. The last argument turns off the limit to friends.
  EXPECT_TRUE(merge_addr_record(shared, record_of(peer(9), 1), peer(9).id, false));
}

// The message carries a public record with seq 4 and a private one with seq 5, sealed by Ann for
// this user. The map has to end with 5, so the sealed copy has been opened and has won as the
// newer.
TEST_F(NetEventsTest, SealedCopyIsOpenedAndMerged) {
  auto sealed = records::seal_addr_record(ann.seed, me.id, record_of(ann, 5, true));
  ASSERT_TRUE(sealed);
  auto msg = as_message(record_of(ann, 4));
  msg.sealed = *sealed;
  incoming(ann.id, msg);
  EXPECT_EQ(shared.addr_map->get().at(ann.id).seq, 5u);
}

TEST_F(NetEventsTest, QueriesAndDigestsAreAnsweredWithPublicRecordsOnly) {
  ASSERT_TRUE(merge_addr_record(shared, record_of(ann, 3), std::nullopt, false));
  // Private, so it is in the map but must not be passed on: a query for it gets a miss instead of
  // a record.
  ASSERT_TRUE(merge_addr_record(shared, record_of(peer(9), 2, true), std::nullopt, false));
  // Throws away what the merges queued, so that the answers below are counted alone.
  sent();
  incoming(bob.id, net::msg::AddrQuery{ann.id});
  incoming(bob.id, net::msg::AddrQuery{peer(9).id});
  auto answers = sends(sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(std::get<net::msg::AddrRecords>(answers[0].msg).records.size(), 1u);
  EXPECT_EQ(std::get<net::msg::AddrMiss>(answers[1].msg).id, peer(9).id);

  // 40 newer public records listed: exactly the first 32 come back, in list order.
  std::vector<net::Id32> ids;
  for (std::uint8_t n = 100; n < 140; ++n) {
    ASSERT_TRUE(merge_addr_record(shared, record_of(peer(n), 2), std::nullopt, false));
    ids.push_back(peer(n).id);
  }
  sent();
  // Just the first of the 40 ids comes with a number, 1, which is older than the stored 2. The
  // others have none and count as not held by the peer, so their records are due too, up to the
  // limit of 32.
  incoming(bob.id, net::msg::AddrDigest{ids, {1}});
  auto digest = sends(sent());
  ASSERT_EQ(digest.size(), 1u);
  const auto& records = std::get<net::msg::AddrRecords>(digest[0].msg).records;
  ASSERT_EQ(records.size(), 32u);
  EXPECT_EQ(records::verify_addr_record(records[0])->endpoint_id, ids[0]);
  EXPECT_EQ(records::verify_addr_record(records[31])->endpoint_id, ids[31]);
  // Nothing newer than what the peer holds: no answer at all.
  incoming(bob.id, net::msg::AddrDigest{{ann.id, peer(9).id}, {3, 0}});
  // Two different reasons give the same silence: the peer already holds Ann's record at 3, and the
  // other one, at 2 against 0, is newer but private.
  EXPECT_TRUE(sent().empty());
}

// Toasts, recorded instead of shown.
class ToastTest : public NetEventsTest {
 protected:
  // The window is created but not shown, so it cannot have the focus and messages lead to toasts.
  // The recorder has to be in place before the first event.
  void SetUp() override {
    NetEventsTest::SetUp();
    log = testing::record_toasts();
    hidden = std::make_unique<QWindow>();
    window.window = hidden.get();
  }
  // Takes the recorder out again, so that toasts of later tests do not end up in this log.
  void TearDown() override { set_toast_presenter({}); }
  std::shared_ptr<testing::ToastLog> log;
  std::unique_ptr<QWindow> hidden;
};

// Carl's second message falls within ten seconds of his first and gets no toast. Dora has a limit
// of her own and is announced at once.
TEST_F(ToastTest, HiddenWindowShowsAToastPerSenderAtMostEveryTenSeconds) {
  const auto carl = peer(20);
  const auto dora = peer(21);
  add_friend(carl, "Carl");
  add_friend(dora, "");
  shared.open_chat->set(carl.id);
  // One character over the limit of 80, so the toast shows 80 and an ellipsis; Dora's body of
  // exactly 80 is left whole.
  const std::string long_body(81, 'x');
  incoming(carl.id, net::msg::Chat{1, 1000, long_body, true});
  incoming(carl.id, net::msg::Chat{2, 1000, "again", false});
  incoming(dora.id, net::msg::Chat{3, 1000, std::string(80, 'y'), false});
  auto shown = log->wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  // The toasts may come in either order, so they are told apart by title.
  const auto& carl_toast = shown[0].title == "Carl" ? shown[0] : shown[1];
  const auto& dora_toast = shown[0].title == "Carl" ? shown[1] : shown[0];
  EXPECT_EQ(carl_toast.body, std::string(80, 'x') + "…");
  EXPECT_TRUE(carl_toast.silent);
  // A friend without a name is titled by the first ten characters of the id.
  EXPECT_EQ(dora_toast.title, storage::endpoint_id_text(dora.id).substr(0, 10) + "…");
  EXPECT_EQ(dora_toast.body, std::string(80, 'y'));
  EXPECT_FALSE(dora_toast.silent);
  // The open conversation's message was still read at once.
  EXPECT_EQ(state->chat_messages_model().rows().size(), 2u);
}

// Tried with the window hidden and then focused, since muting has to stop both the toast and the
// banner. The messages are still stored and counted as unread.
TEST_F(ToastTest, MutedSenderIsNeverAnnounced) {
  shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::set_muted(db, ann.id, true)); });
  incoming(ann.id, net::msg::Chat{1, 1000, "psst", false});
  window.window = nullptr;  // focused
  incoming(ann.id, net::msg::Chat{2, 1000, "psst", false});
  EXPECT_EQ(state->message_banner_peer(), QString());
  EXPECT_EQ(history(ann.id).size(), 2u);
  EXPECT_EQ(state->unread_total(), 2);
  // Gives a wrongly sent toast time to reach the log; an empty log checked at once would prove
  // little.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(log->mutex);
  EXPECT_TRUE(log->shown.empty());
}

// A friend's flood: the notice's texts change once a frame, to the newest message, not once a
// message (each change lays the notice out again).
TEST_F(ToastTest, TheBannerShowsTheNewestMessageOfAFrameOnce) {
  window.window = nullptr;  // focused
  int changes = 0;
  QObject::connect(state.get(), &ui::AppState::message_banner_previewChanged, [&] { ++changes; });
  // The events go in one after another with no frame between them, so all five wait for the same
  // one. The banner must take just the last text, while the store gets every message.
  for (std::uint64_t id = 1; id <= 5; ++id) {
    handle_net_event(window, *state, net::ev::Incoming{net::msg::Chat{id, 1000, "m" + std::to_string(id), false}, ann.id},
                     shared);
  }
  frame();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state->message_banner_preview(), QStringLiteral("m5"));
  EXPECT_EQ(state->message_banner_peer().toStdString(), storage::endpoint_id_text(ann.id));
  EXPECT_EQ(history(ann.id).size(), 5u);
}

TEST_F(ToastTest, FocusedWindowShowsTheBannerUnlessTheChatIsOpen) {
  window.window = nullptr;  // focus that cannot be told counts as focused
  const std::string body = std::string(81, 'b');
  incoming(ann.id, net::msg::Chat{1, 1000, body, false});
  EXPECT_EQ(state->message_banner_name(), QStringLiteral("Ann"));
  EXPECT_EQ(state->message_banner_preview(), QString::fromStdString(std::string(80, 'b') + "…"));
  EXPECT_EQ(state->message_banner_peer().toStdString(), storage::endpoint_id_text(ann.id));
  // Cleared by hand, so that the check after Bob's message can tell a new banner from Ann's old
  // one.
  state->set_message_banner_peer(QString());
  shared.open_chat->set(bob.id);
  incoming(bob.id, net::msg::Chat{2, 1000, "hi", false});
  EXPECT_EQ(state->message_banner_peer(), QString());
  // The one unread message is Ann's; Bob's was read on arrival because his conversation is open.
  EXPECT_EQ(state->unread_total(), 1);
  std::lock_guard lock(log->mutex);
  EXPECT_TRUE(log->shown.empty());
}

// The time is passed in, so nothing has to sleep. The refusal at 9.999 s must not start the wait
// anew, or the call at 10 s would fail too. That one is allowed and becomes the new start, so 19 s
// is just 9 s later and is refused.
TEST(ToastThrottleTest, TenWholeSecondsPerSender) {
  ToastThrottle throttle;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const auto a = peer(2).id;
  const auto b = peer(3).id;
  EXPECT_TRUE(throttle.allow(a, t0));
  EXPECT_FALSE(throttle.allow(a, t0 + std::chrono::milliseconds(9999)));
  EXPECT_TRUE(throttle.allow(b, t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(throttle.allow(a, t0 + std::chrono::seconds(10)));
  EXPECT_FALSE(throttle.allow(a, t0 + std::chrono::seconds(19)));
}

}  // namespace
}  // namespace talvex::app
