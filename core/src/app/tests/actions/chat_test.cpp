// Opening a conversation, sending, deleting and copying messages.
#include <QClipboard>
#include <sqlite3.h>

#include <chrono>

#include "fixture.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app::testing {
namespace {

class ChatTest : public ActionsTest {
 protected:
  void SetUp() override {
    unlocked_without_network();
    friend_id = peer_id(7);
    shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::accept_request(db, friend_id, "Ann")); });
    shared.contact_order->set({friend_id});
  }
  QString friend_text() const { return QString::fromStdString(records::endpoint_id_hex(friend_id)); }

  std::vector<storage::StoredMessage> stored() {
    storage::ListReadsAllowedHere checking;
    auto key = *shared.at_rest_key->get();
    return shared.db->with([&](storage::Connection& db) {
      auto m = storage::load_messages(db, key, friend_id, 1000);
      return m ? *m : std::vector<storage::StoredMessage>{};
    });
  }
  std::vector<storage::OutboxEntry> outbox() {
    auto key = *shared.at_rest_key->get();
    return shared.db->with([&](storage::Connection& db) {
      auto o = storage::load_outbox(db, key, friend_id);
      return o ? *o : std::vector<storage::OutboxEntry>{};
    });
  }
  std::int64_t store_incoming(const std::string& body, std::int64_t ts, std::uint64_t msg_id) {
    auto key = *shared.at_rest_key->get();
    return shared.db->with([&](storage::Connection& db) {
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
      auto id = storage::insert_message(db, key, friend_id, friend_id, false, bytes, ts, ts, msg_id, true);
      return id ? *id : -1;
    });
  }

  EndpointId friend_id{};
};

TEST_F(ChatTest, SelectOpensAndClosesTheConversation) {
  put_setting("draft:" + records::endpoint_id_hex(friend_id), "saved text");
  store_incoming("hello", 1000, 5);
  shared.connected_peers->set({friend_id});
  app.set_draft_text("other conversation's text");
  app.select_chat(" " + friend_text() + " ");
  frame();
  EXPECT_EQ(shared.open_chat->get(), std::optional<EndpointId>(friend_id));
  EXPECT_EQ(app.selected_contact(), 0);
  EXPECT_TRUE(app.chat_open());
  ASSERT_EQ(app.chat_messages_model().rows().size(), 1u);
  EXPECT_EQ(app.chat_messages_model().rows()[0].text, "hello");
  EXPECT_TRUE(app.chat_messages_model().rows()[0].first_unread);
  EXPECT_EQ(app.draft_text(), "saved text");
  EXPECT_EQ(app.scroll_to_end_tick(), 1);

  // Opened again, the chat keeps its draft; the history is read now.
  app.select_chat(friend_text());
  EXPECT_EQ(app.draft_text(), "saved text");
  frame();
  ASSERT_EQ(app.chat_messages_model().rows().size(), 1u);
  EXPECT_FALSE(app.chat_messages_model().rows()[0].first_unread);

  app.set_scroll_to_end_tick(2147483647);
  app.select_chat("");
  EXPECT_EQ(app.selected_contact(), -1);
  EXPECT_FALSE(shared.open_chat->get().has_value());
  EXPECT_FALSE(app.chat_open());
  EXPECT_TRUE(app.chat_messages_model().rows().empty());
  EXPECT_EQ(app.scroll_to_end_tick(), 2147483647);

  app.select_chat(friend_text().toUpper());  // upper-case hex is no id
  EXPECT_FALSE(shared.open_chat->get().has_value());
}

TEST_F(ChatTest, ADraftSealedUnderAnEarlierKeyIsDropped) {
  storage::AtRestKey earlier;
  earlier.data()[0] = 0x5a;
  const std::string text = "before the restore";
  auto sealed = storage::seal_blob(earlier, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  ASSERT_TRUE(sealed);
  const std::string key = "draft:" + records::endpoint_id_hex(friend_id);
  put_setting(key, codec::hex_encode(*sealed));
  app.select_chat(friend_text());
  EXPECT_EQ(app.draft_text(), "");
  app.select_chat("");
  frame();
  EXPECT_EQ(setting(key), std::optional<std::string>(""));
}

TEST_F(ChatTest, SendQueuesStoresAndShows) {
  app.set_own_nickname("Me");
  app.select_chat(friend_text());
  app.set_draft_text(" hi ");
  app.send_message(true);
  EXPECT_TRUE(app.chat_messages_model().rows().empty()) << "the row comes with the next frame";
  EXPECT_EQ(app.draft_text(), " hi ") << "the composer keeps the text until it is stored";
  frame();

  auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  const auto& send = std::get<net::cmd::Send>(commands[0]);
  EXPECT_EQ(send.to, friend_id);
  const auto& chat = std::get<net::msg::Chat>(send.msg);
  EXPECT_EQ(chat.body, " hi ");
  EXPECT_TRUE(chat.silent);

  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body, " hi ");
  EXPECT_TRUE(rows[0].is_self);
  EXPECT_FALSE(rows[0].delivered);
  EXPECT_EQ(rows[0].msg_id, chat.msg_id);
  EXPECT_EQ(rows[0].ts, chat.ts);
  EXPECT_EQ(rows[0].ts_received, chat.ts);
  auto queued = outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].msg_id, chat.msg_id);
  EXPECT_EQ(queued[0].body, " hi ");

  // Bodies are stored sealed, never as the text.
  shared.db->with([](storage::Connection& db) {
    auto st = db.prepare("SELECT count(*) FROM messages WHERE instr(body_cipher, ' hi ') > 0");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_int(0), 0);
  });

  ASSERT_EQ(app.chat_messages_model().rows().size(), 1u);
  const auto& row = app.chat_messages_model().rows()[0];
  EXPECT_EQ(row.sender, "Me");
  EXPECT_EQ(row.id.toLongLong(), rows[0].id);
  EXPECT_EQ(row.msg_id, QString::number(chat.msg_id));
  EXPECT_TRUE(row.is_self);
  EXPECT_FALSE(row.delivered);
  EXPECT_EQ(app.draft_text(), "");

  app.set_draft_text(" hi ");
  app.send_message(false);
  frame();
  auto second = sent();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(std::get<net::msg::Chat>(std::get<net::cmd::Send>(second[0]).msg).msg_id, chat.msg_id);
}

TEST_F(ChatTest, SendDoesNothingWithoutTextOrConversation) {
  app.set_draft_text(" \t\n");
  app.select_chat(friend_text());
  app.set_draft_text(" \t\n");
  app.send_message(false);
  EXPECT_EQ(app.draft_text(), " \t\n");
  app.select_chat("");
  app.set_draft_text("text");
  app.send_message(false);
  EXPECT_EQ(app.draft_text(), "text");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(stored().empty());
}

// Between unlock and the endpoint's bind the own id comes from the key: a message written then
// is kept and queued, not only shown (a restart lost it before).
TEST_F(ChatTest, SendBeforeTheEndpointIsUpIsStoredAndQueued) {
  app.select_chat(friend_text());
  shared.my_id->set(std::nullopt);
  app.set_draft_text("early");
  app.send_message(false);
  frame();
  EXPECT_EQ(sent().size(), 1u);
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sender, own);
  EXPECT_EQ(outbox().size(), 1u);
  ASSERT_EQ(app.chat_messages_model().rows().size(), 1u);
  EXPECT_EQ(app.chat_messages_model().rows()[0].id.toLongLong(), rows[0].id);
}

TEST_F(ChatTest, SendRefusesATextLargerThanAFrame) {
  app.select_chat(friend_text());
  const QString big(70000, QChar('x'));
  app.set_draft_text(big);
  app.send_message(false);
  EXPECT_EQ(app.toast_text(), "Message too long to send");
  EXPECT_EQ(app.draft_text(), big);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(outbox().empty());
}

// The one command of kind T among `commands`, or null when there is none or more than one.
template <class T>
const T* one_of(const std::vector<net::NetCommand>& commands) {
  const T* found = nullptr;
  for (const auto& c : commands) {
    const auto* t = std::get_if<T>(&c);
    if (!t) continue;
    if (found) return nullptr;
    found = t;
  }
  return found;
}

TEST_F(ChatTest, DeleteForMeAndForEveryone) {
  app.select_chat(friend_text());
  app.set_draft_text("first");
  app.send_message(false);
  frame();
  (void)sent();
  const auto mine = stored().at(0);

  app.set_delete_message_open(true);
  app.delete_message(QString::number(mine.id), QString::number(mine.msg_id), true);
  frame();
  EXPECT_FALSE(app.delete_message_open());
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(outbox().empty());
  auto commands = sent();
  ASSERT_EQ(commands.size(), 2u);
  // Asked at the delete, and taken from the outbox undelivered: the friend waits for it no more.
  // The ask goes from this thread, the withdrawal from the store writer once it wrote the
  // delete, so either comes first; the endpoint takes them the same in either order.
  const auto* send = one_of<net::cmd::Send>(commands);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->to, friend_id);
  EXPECT_EQ(std::get<net::msg::DeleteMessage>(send->msg).msg_id, mine.msg_id);
  const auto* withdrawn = one_of<net::cmd::Withdraw>(commands);
  ASSERT_NE(withdrawn, nullptr);
  EXPECT_EQ(withdrawn->to, friend_id);
  EXPECT_EQ(withdrawn->msg_id, mine.msg_id);
  EXPECT_TRUE(app.chat_messages_model().rows().empty());

  // Deleted for me only before it was delivered: withdrawn all the same, and nothing asked of the peer.
  app.set_draft_text("second");
  app.send_message(false);
  frame();
  (void)sent();
  const auto second = stored().at(0);
  app.delete_message(QString::number(second.id), QString::number(second.msg_id), false);
  frame();
  EXPECT_TRUE(outbox().empty());
  commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<net::cmd::Withdraw>(commands[0]).msg_id, second.msg_id);

  struct Case {
    const char* row;
    const char* msg;
    bool deletes;
    bool asks_peer;
  };
  const Case cases[] = {
      {"-1", "0", false, false},    // nothing to address
      {"-1", "{msg}", true, true},  // by message id
      {"{row}", "0", true, false},  // no message id: local only
      {"+{row}", "0", true, false},
      {" {row}", "0", false, false},  // a leading space is no number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + c.msg);
    const std::int64_t row = store_incoming("x", 2000, 77);
    // Shown, as a message the user deletes is.
    app.select_chat(friend_text());
    frame();
    (void)sent();
    auto fill = [&](std::string text) {
      if (auto at = text.find("{row}"); at != std::string::npos) text.replace(at, 5, std::to_string(row));
      if (auto at = text.find("{msg}"); at != std::string::npos) text.replace(at, 5, "77");
      return QString::fromStdString(text);
    };
    app.delete_message(fill(c.row), fill(c.msg), true);
    frame();
    EXPECT_EQ(stored().empty(), c.deletes);
    EXPECT_EQ(sent().size(), c.asks_peer ? 1u : 0u);
    shared.db->with([](storage::Connection& db) { ASSERT_TRUE(db.exec("DELETE FROM messages").has_value()); });
  }
}

TEST_F(ChatTest, DeleteForEveryoneOnlyForTheOpenConversation) {
  const EndpointId other = peer_id(8);
  auto key = *shared.at_rest_key->get();
  shared.db->with([&](storage::Connection& db) {
    const std::string body = "elsewhere";
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    ASSERT_TRUE(storage::insert_message(db, key, other, own, true, bytes, 1, 1, 99, false));
    ASSERT_TRUE(storage::enqueue_outbox(db, key, 99, other, bytes, 1));
  });
  app.select_chat(friend_text());
  app.delete_message("-1", "99", true);
  frame();
  EXPECT_TRUE(sent().empty());
  // Nor is the other conversation's message or its queued copy touched.
  std::int64_t row = -1;
  shared.db->with([&](storage::Connection& db) {
    auto outbox = storage::load_outbox(db, key, other);
    ASSERT_TRUE(outbox);
    EXPECT_EQ(outbox->size(), 1u);
    auto st = db.prepare("SELECT id FROM messages WHERE msg_id = 99");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    row = st->column_int(0);
  });
  app.delete_message(QString::number(row), "0", false);
  frame();
  shared.db->with([&](storage::Connection& db) {
    auto st = db.prepare("SELECT count(*) FROM messages WHERE msg_id = 99");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_int(0), 1);
  });
}

TEST_F(ChatTest, DeleteWithoutOpenConversationOnlyClosesTheDialog) {
  const std::int64_t row = store_incoming("keep", 1, 5);
  app.set_delete_message_open(true);
  app.delete_message(QString::number(row), "5", true);
  frame();
  EXPECT_FALSE(app.delete_message_open());
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(ChatTest, CopyMessageText) {
  app.copy_message_text("");
  EXPECT_EQ(app.toast_text(), "");
  app.copy_message_text("some text");
  EXPECT_EQ(app.toast_text(), "Copied");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "some text");
}

// Messages written faster than the clock ticks are sent again, after a reconnect, in the
// order they were written.
TEST_F(ChatTest, QuickMessagesKeepTheirOrderInTheOutbox) {
  app.select_chat(friend_text());
  for (const char* text : {"one", "two", "three", "four"}) {
    app.set_draft_text(text);
    app.send_message(false);
  }
  frame();
  std::vector<std::string> bodies;
  std::int64_t previous = 0;
  for (const auto& entry : outbox()) {
    bodies.push_back(entry.body);
    EXPECT_GT(entry.ts, previous);
    previous = entry.ts;
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two", "three", "four"}));
}

// What another connection to the store file sees: only committed rows.
class CommittedView {
 public:
  explicit CommittedView(storage::Connection& db) {
    const char* path = sqlite3_db_filename(db.handle(), "main");
    EXPECT_EQ(sqlite3_open_v2(path, &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  ~CommittedView() { sqlite3_close(db_); }
  bool has(const char* table, std::uint64_t msg_id) {
    const std::string sql = std::string("SELECT 1 FROM ") + table + " WHERE msg_id = ?1";
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(msg_id));
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::uint64_t> chat_ids(const std::vector<net::NetCommand>& commands) {
  std::vector<std::uint64_t> ids;
  for (const auto& c : commands) ids.push_back(std::get<net::msg::Chat>(std::get<net::cmd::Send>(c).msg).msg_id);
  return ids;
}

// Own messages are written on the store writer's connection: faults are injected there.
void on_writer(ui::AppState& app, SharedState& shared, const std::function<void(storage::Connection&)>& f) {
  ModelUpdates::of(app, shared).with_writer_connection(f);
}

TEST_F(ChatTest, AStreamOfSendsGoesOutInOrderAndOnlyOnceStored) {
  app.select_chat(friend_text());
  auto view = shared.db->with([](storage::Connection& db) { return std::make_unique<CommittedView>(db); });
  std::vector<std::uint64_t> out;
  auto check_sent = [&] {
    // Whatever has gone out is already in the store, with its outbox entry.
    for (const auto id : chat_ids(sent())) {
      EXPECT_TRUE(view->has("messages", id) && view->has("outbox", id)) << "message " << out.size() << " went out unstored";
      out.push_back(id);
    }
  };
  for (int i = 0; i < 200; ++i) {
    app.set_draft_text(QString("m%1").arg(i));
    app.send_message(false);
    check_sent();
  }
  frame();
  EXPECT_EQ(app.draft_text(), "");
  check_sent();
  ASSERT_EQ(out.size(), 200u);
  const auto& rows = app.chat_messages_model().rows();
  ASSERT_EQ(rows.size(), 200u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text.toStdString(), "m" + std::to_string(i));
    EXPECT_EQ(out[i], std::stoull(rows[i].msg_id.toStdString()));
    EXPECT_NE(rows[i].id, "-1");
  }
  EXPECT_EQ(outbox().size(), 200u);
}

// The conversation opened again after the writer committed a message and before its row came
// back reads the row from the store: it shows once.
TEST_F(ChatTest, ARowWrittenWhileItsConversationOpensShowsOnce) {
  app.select_chat(friend_text());
  app.set_draft_text("once");
  app.send_message(false);
  on_writer(app, shared, [](storage::Connection&) {});
  app.select_chat(friend_text());
  frame();
  ASSERT_EQ(app.chat_messages_model().rows().size(), 1u);
  EXPECT_EQ(app.chat_messages_model().rows()[0].text, "once");
}

// A refused insert, on the writer's connection, while `refuse` holds 1.
void refuse_inserts(ui::AppState& app, SharedState& shared) {
  on_writer(app, shared, [](storage::Connection& db) {
    ASSERT_TRUE(db.exec("CREATE TEMP TABLE refuse(yes INTEGER); INSERT INTO refuse VALUES(0);"
                        "CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON main.messages "
                        "WHEN (SELECT yes FROM refuse) = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  });
}

// A message that cannot be stored is not sent: it goes back to the composer, and the ones
// around it go out in their order.
TEST_F(ChatTest, AnUnstoredSendIsNotSentAndComesBackToTheComposer) {
  app.select_chat(friend_text());
  refuse_inserts(app, shared);
  auto refuse = [&](bool yes) {
    on_writer(app, shared, [&](storage::Connection& db) {
      ASSERT_TRUE(db.exec(yes ? "UPDATE refuse SET yes = 1" : "UPDATE refuse SET yes = 0"));
    });
  };
  for (int i = 0; i < 4; ++i) {
    refuse(i == 2);
    app.set_draft_text(QString("m%1").arg(i));
    app.send_message(false);
  }
  frame();
  const auto rows = app.chat_messages_model().rows();
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::uint64_t> written;
  for (const auto& row : rows) {
    EXPECT_NE(row.text, "m2");
    EXPECT_NE(row.id, "-1");
    written.push_back(std::stoull(row.msg_id.toStdString()));
  }
  EXPECT_EQ(chat_ids(sent()), written);
  EXPECT_EQ(outbox().size(), 3u);
  EXPECT_EQ(app.draft_text(), "m2");
  EXPECT_EQ(app.toast_text(), "Not sent: the message could not be saved");
}

TEST_F(ChatTest, SendsWhoseCommitFailsAreNotSentAndAllComeBack) {
  app.select_chat(friend_text());
  // Every commit is turned into a rollback.
  on_writer(app, shared, [](storage::Connection& db) {
    sqlite3_commit_hook(db.handle(), [](void*) { return 1; }, nullptr);
  });
  for (int i = 0; i < 5; ++i) {
    app.set_draft_text(QString("m%1").arg(i));
    app.send_message(false);
  }
  frame();
  on_writer(app, shared, [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(app.chat_messages_model().rows().empty());
  EXPECT_EQ(app.draft_text(), "m0\nm1\nm2\nm3\nm4") << "every text back, oldest first";
}

// The store file may not grow: SQLite answers as on a full disk. Nothing sent then is lost,
// and once there is room the same text goes out.
TEST_F(ChatTest, ASendOnAFullDiskStaysInTheComposerUntilThereIsRoom) {
  app.select_chat(friend_text());
  app.set_draft_text("before");
  app.send_message(false);
  frame();
  ASSERT_EQ(stored().size(), 1u);
  (void)sent();
  auto limit_to = [&](const char* pages) {
    on_writer(app, shared, [&](storage::Connection& db) {
      ASSERT_TRUE(db.exec(std::string("PRAGMA max_page_count = ") + pages));
    });
  };
  on_writer(app, shared, [&](storage::Connection& db) {
    auto st = db.prepare("PRAGMA page_count");
    ASSERT_TRUE(st && *st->step());
    const auto pages = std::to_string(st->column_int(0));
    ASSERT_TRUE(db.exec("PRAGMA max_page_count = " + pages));
  });
  // Free pages take a few first.
  const QString big(3000, QChar('x'));
  std::size_t kept = 1;
  for (int i = 0; i < 50 && app.toast_text().isEmpty(); ++i) {
    app.set_draft_text(big + QString::number(i));
    app.send_message(false);
    frame();
    if (app.toast_text().isEmpty()) ++kept;
  }
  ASSERT_EQ(app.toast_text(), "Not sent: the disk is full");
  // No friend's message waits for another try: the panel has no notice of failed writes.
  EXPECT_FALSE(app.writes_failing());
  (void)sent();
  for (int i = 0; i < 3; ++i) {
    app.set_toast_text("");
    app.set_draft_text(big);
    app.send_message(false);
    frame();
    EXPECT_EQ(app.draft_text(), big);
    EXPECT_EQ(app.toast_text(), "Not sent: the disk is full");
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(stored().size(), kept);

  limit_to("1073741823");
  app.send_message(false);
  frame();
  EXPECT_EQ(app.draft_text(), "");
  EXPECT_EQ(chat_ids(sent()).size(), 1u);
  ASSERT_EQ(stored().size(), kept + 1);
  EXPECT_EQ(stored().back().body, big.toStdString());
  EXPECT_EQ(outbox().size(), kept + 1);
  EXPECT_EQ(app.chat_messages_model().rows().size(), kept + 1);
}

// The composer keeps the text until its message is stored: pressing Enter again meanwhile
// sends nothing more, and what is typed after the send stays in the field.
TEST_F(ChatTest, TheComposerHoldsTheTextUntilItIsStored) {
  app.select_chat(friend_text());
  app.set_draft_text("hello");
  app.send_message(false);
  app.send_message(false);
  EXPECT_EQ(app.draft_text(), "hello");
  app.set_draft_text("hello, you");
  frame();
  EXPECT_EQ(chat_ids(sent()).size(), 1u);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(app.draft_text(), ", you");
}

// What is typed in a chat stays with it: kept when another chat opens, when typing pauses
// and when the program ends, and shown again when the chat opens.
class DraftTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    other_id = peer_id(8);
    shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::accept_request(db, other_id, "Bob")); });
    shared.contact_order->set({friend_id, other_id});
  }
  QString other_text() const { return QString::fromStdString(records::endpoint_id_hex(other_id)); }
  std::optional<std::string> saved(const EndpointId& peer) { return read_draft(shared, peer); }

  EndpointId other_id{};
};

TEST_F(DraftTest, ADraftStaysWithItsChatWhenAnotherOpens) {
  app.select_chat(friend_text());
  app.set_draft_text("half a thought");
  app.select_chat(other_text());
  EXPECT_EQ(app.draft_text(), "");
  app.set_draft_text("for Bob");
  app.select_chat(friend_text());
  EXPECT_EQ(app.draft_text(), "half a thought");
  frame();
  EXPECT_EQ(saved(friend_id), std::optional<std::string>("half a thought"));
  EXPECT_EQ(saved(other_id), std::optional<std::string>("for Bob"));
  // Closing the chat keeps it too; a blank one is no draft.
  app.set_draft_text(" \n");
  app.select_chat("");
  frame();
  EXPECT_EQ(saved(friend_id), std::optional<std::string>(""));
}

// The composer's text reaches the store a second after the last key, with no chat left and no
// sign-out: a crash then loses at most that second. What a send in flight still takes from the
// field is not saved with it.
TEST_F(DraftTest, ADraftIsSavedOnceTypingPauses) {
  app.select_chat(friend_text());
  app.write_draft_text("sent");
  app.send_message(false);
  for (const char* typed : {"sent,", "sent, a", "sent, and more"}) app.write_draft_text(typed);
  EXPECT_FALSE(saved(friend_id)) << "nothing written per key";
  EXPECT_TRUE(pump_until([&] { return saved(friend_id) == std::optional<std::string>(", and more"); }));
  EXPECT_EQ(app.draft_text(), ", and more");
}

TEST_F(DraftTest, ADraftIsSavedWhenTheProgramEnds) {
  app.select_chat(friend_text());
  app.set_draft_text("at the end");
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  frame();
  EXPECT_EQ(saved(friend_id), std::optional<std::string>("at the end"));
}

// A send the store refuses goes back to the chat it was written in, whichever chat is open by
// the time the writer answers: into that chat's saved draft, before what was typed after it,
// with a toast that names the chat.
TEST_F(DraftTest, AFailedSendGoesBackToItsOwnChat) {
  app.select_chat(friend_text());
  frame();
  refuse_inserts(app, shared);
  on_writer(app, shared, [](storage::Connection& db) { ASSERT_TRUE(db.exec("UPDATE refuse SET yes = 1")); });
  app.set_draft_text("for Ann");
  app.send_message(false);
  app.set_draft_text("for Ann, and more");
  app.select_chat(other_text());
  app.set_draft_text("for Bob");
  frame();
  EXPECT_EQ(app.toast_text(), "Not sent to Ann: the message could not be saved");
  EXPECT_EQ(app.draft_text(), "for Bob") << "the open chat's composer is not the text's";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(saved(friend_id), std::optional<std::string>("for Ann\n, and more"));
  app.select_chat(friend_text());
  EXPECT_EQ(app.draft_text(), "for Ann\n, and more");
}

}  // namespace
}  // namespace talvex::app::testing
