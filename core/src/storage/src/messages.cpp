/*
 * Keeps chat messages and the outbox of unsent ones in SQLite, with bodies sealed under the
 * at-rest key. Writers seal a body before they bind it; readers pass it through open_body, which
 * decrypts it and insists on UTF-8. Pages are selected newest first, so that LIMIT keeps the
 * latest rows, and read_page turns them round. An outbox row is queued, loaded for sending and
 * taken out by message id. Plaintext left in backup tables is moved into the messages table as
 * sealed rows.
 */
#include "talvex/storage/messages.hpp"

#include <algorithm>

#include "talvex/codec/utf8.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/try.hpp"

namespace talvex::storage {
namespace {

// SQL twin of effective_ts(): ts 500 with ts_received 700 sorts at 700, and with ts_received 0 at
// 500. The two must agree, since load_messages_before compares a caller's value with this
// expression.
#define TALVEX_EFFECTIVE_TS "(CASE WHEN ts_received > 0 THEN ts_received ELSE ts END)"

// Opens a stored body and checks that it is text.
Result<std::string> open_body(const AtRestKey& key, std::span<const std::uint8_t> blob,
                              const char* decrypt_context, const char* utf8_context) {
  auto plain = open_blob(key, blob);
  if (!plain) {
    // A null context hands the decryption error on unwrapped; last_message uses this.
    if (decrypt_context == nullptr) return fail(std::move(plain).error());
    return fail(std::move(plain).error().context(decrypt_context));
  }
  std::string text(plain->begin(), plain->end());
  if (!codec::valid_utf8(text)) return fail(Error("invalid utf-8").context(utf8_context));
  return text;
}

// Checking that an id is a valid public key costs far more than decrypting a body; a page
// holds at most three distinct ids (the channel and both senders), so each is checked once.
class IdMemo {
 public:
  Result<EndpointId> parse(const Statement& st, int column, const char* context) {
    std::string text = st.column_text(column);
    for (const auto& [known, id] : seen_) {
      if (known == text) return id;
    }
    auto id = parse_endpoint_id(text);
    if (!id) return fail(std::move(id).error().context(context));
    // Ids beyond the fourth are still parsed correctly, just not remembered, which keeps the
    // linear search short. An id that fails to parse is not remembered either.
    if (seen_.size() < 4) seen_.emplace_back(std::move(text), *id);
    return *id;
  }

 private:
  std::vector<std::pair<std::string, EndpointId>> seen_;
};

// The SQL must take the channel as ?1 and the message id as ?2. The result is the number of rows
// deleted, 0 when nothing matched.
Result<std::int64_t> delete_by_msg_id(Connection& db, const char* sql, const EndpointId& channel,
                                      std::uint64_t msg_id) {
  TALVEX_TRY(auto st, db.prepare(sql));
  st.bind(1, endpoint_id_text(channel)).bind(2, msg_id);
  TALVEX_CHECK(st.run());
  // Read straight after the delete: another write on this connection would replace the count.
  return db.changes();
}

}  // namespace

// Returns the new row's id, which breaks ties between equal timestamps when pages are ordered. The
// body is not checked here, but the readers fail on text that is not UTF-8, so callers must pass
// valid UTF-8.
Result<std::int64_t> insert_message(Connection& db, const AtRestKey& key,
                                    const EndpointId& channel, const EndpointId& sender,
                                    bool is_self, std::span<const std::uint8_t> body,
                                    std::int64_t ts, std::int64_t ts_received,
                                    std::uint64_t msg_id, bool delivered) {
  TALVEX_TRY(auto sealed, seal_blob(key, body));
  TALVEX_TRY(auto st, db.prepare("INSERT INTO messages(channel_id, sender, is_self, body_cipher, "
                                 "ts, ts_received, msg_id, delivered) "
                                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  st.bind(1, endpoint_id_text(channel))
      .bind(2, endpoint_id_text(sender))
      .bind(3, is_self)
      .bind_blob(4, sealed)
      .bind(5, ts)
      .bind(6, ts_received)
      .bind(7, msg_id)
      .bind(8, delivered);
  TALVEX_CHECK(st.run());
  return db.last_insert_rowid();
}

namespace {

// The rows of a page query, newest first in the query, returned oldest first.
Result<std::vector<StoredMessage>> read_page(Statement& st, const AtRestKey& key) {
  // Column numbers below follow the order in TALVEX_PAGE_COLUMNS, so the two must change together.
  // One row that fails to parse, decrypt or decode fails the whole page.
  std::vector<StoredMessage> out;
  IdMemo ids;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    StoredMessage m;
    m.id = st.column_int(0);
    TALVEX_TRY(m.channel_id, ids.parse(st, 1, "decode channel_id"));
    TALVEX_TRY(m.sender, ids.parse(st, 2, "decode sender"));
    m.is_self = st.column_bool(3);
    TALVEX_TRY(m.body,
               open_body(key, st.column_blob(4), "decrypt message body", "body utf8"));
    m.ts = st.column_int(5);
    m.ts_received = st.column_int(6);
    // SQLite integers are signed, so an id in the upper half of the range reads back negative; the
    // cast restores it, -1 becoming 18446744073709551615.
    m.msg_id = static_cast<std::uint64_t>(st.column_int(7));
    m.delivered = st.column_bool(8);
    out.push_back(std::move(m));
  }
  // With LIMIT 3 over messages 1 to 5 the query yields 5, 4, 3, and the caller gets 3, 4, 5.
  std::reverse(out.begin(), out.end());
  return out;
}

// Ends in a space so that a WHERE clause can be joined on as a string literal.
#define TALVEX_PAGE_COLUMNS \
  "SELECT id, channel_id, sender, is_self, body_cipher, ts, ts_received, msg_id, delivered FROM messages "

}  // namespace

std::int64_t effective_ts(const StoredMessage& m) { return m.ts_received > 0 ? m.ts_received : m.ts; }

// The newest `limit` messages of the channel, oldest first. SQLite reads a negative limit as no
// limit.
Result<std::vector<StoredMessage>> load_messages(Connection& db, const AtRestKey& key,
                                                 const EndpointId& channel, std::int64_t limit) {
  note_list_read("load_messages");
  TALVEX_TRY(auto st, db.prepare(TALVEX_PAGE_COLUMNS "WHERE channel_id = ?1 ORDER BY " TALVEX_EFFECTIVE_TS
                                                     " DESC, id DESC LIMIT ?2"));
  st.bind(1, endpoint_id_text(channel)).bind(2, limit);
  return read_page(st, key);
}

// Pages backwards from a message the caller already holds, given by its effective time and row id.
// From (700, 12), a row at 700 with id 11 qualifies, ids 12 and 13 do not, and any row at 699
// does. Comparing the pair keeps messages with equal times from being skipped or repeated, and
// rows arriving meanwhile do not shift the page as an offset would.
Result<std::vector<StoredMessage>> load_messages_before(Connection& db, const AtRestKey& key,
                                                        const EndpointId& channel, std::int64_t effective,
                                                        std::int64_t id, std::int64_t limit) {
  note_list_read("load_messages_before");
  TALVEX_TRY(auto st, db.prepare(TALVEX_PAGE_COLUMNS "WHERE channel_id = ?1 AND (" TALVEX_EFFECTIVE_TS
                                                     " < ?2 OR (" TALVEX_EFFECTIVE_TS " = ?2 AND id < ?3)) "
                                                     "ORDER BY " TALVEX_EFFECTIVE_TS " DESC, id DESC LIMIT ?4"));
  st.bind(1, endpoint_id_text(channel)).bind(2, effective).bind(3, id).bind(4, limit);
  return read_page(st, key);
}

// Uses the same order as the pages, so it picks the message load_messages would put last. A
// channel without messages gives an empty optional, not an error.
Result<std::optional<LastMessage>> last_message(Connection& db, const AtRestKey& key,
                                                const EndpointId& channel) {
  note_list_read("last_message");
  TALVEX_TRY(auto st, db.prepare("SELECT body_cipher, ts, is_self FROM messages "
                                 "WHERE channel_id = ?1 ORDER BY " TALVEX_EFFECTIVE_TS
                                 " DESC, id DESC LIMIT 1"));
  st.bind(1, endpoint_id_text(channel));
  TALVEX_TRY(bool row, st.step());
  if (!row) return std::optional<LastMessage>{};
  TALVEX_TRY(auto body, open_body(key, st.column_blob(0), nullptr, "body utf8"));
  return std::optional<LastMessage>(LastMessage{std::move(body), st.column_int(1),
                                                st.column_bool(2)});
}

// Counts incoming messages later than the further of two read positions: with 500 stored and 800
// passed in, counting starts after 800. The comparison is strict, so a message exactly at the
// position is read. The inner LIMIT stops the scan at kUnreadCounted rows, which is therefore the
// highest result.
Result<std::int64_t> unread_count(Connection& db, const EndpointId& channel, std::int64_t read_up_to) {
  note_list_read("unread_count");
  // A stranger's channel has no friend row and counts as never read.
  const std::int64_t last_read = std::max(get_last_read(db, channel), read_up_to);
  TALVEX_TRY(auto st, db.prepare("SELECT COUNT(*) FROM (SELECT 1 FROM messages WHERE channel_id = ?1 AND "
                                 "is_self = 0 AND " TALVEX_EFFECTIVE_TS " > ?2 LIMIT ?3)"));
  st.bind(1, endpoint_id_text(channel)).bind(2, last_read).bind(3, kUnreadCounted);
  TALVEX_TRY(bool row, st.step());
  return row ? st.column_int(0) : 0;
}

// Restricted to incoming rows, so a message of one's own with the same id does not count as
// already received.
Result<bool> has_incoming_message(Connection& db, const EndpointId& channel,
                                  std::uint64_t msg_id) {
  TALVEX_TRY(auto st, db.prepare("SELECT 1 FROM messages WHERE channel_id = ?1 AND msg_id = ?2 "
                                 "AND is_self = 0 LIMIT 1"));
  st.bind(1, endpoint_id_text(channel)).bind(2, msg_id);
  return st.step();
}

// Matches the id in whatever channel it is found; mark_delivered_to also ties it to one peer. An
// id without a matching row changes nothing and still succeeds.
Result<void> mark_delivered(Connection& db, std::uint64_t msg_id) {
  TALVEX_TRY(auto st,
             db.prepare("UPDATE messages SET delivered = 1 WHERE msg_id = ?1 AND is_self = 1"));
  st.bind(1, msg_id);
  return st.run();
}

// Deletes the message whichever side sent it, unlike delete_incoming_message_by_msg_id below.
Result<std::int64_t> delete_message_by_msg_id(Connection& db, const EndpointId& channel,
                                              std::uint64_t msg_id) {
  return delete_by_msg_id(db, "DELETE FROM messages WHERE channel_id = ?1 AND msg_id = ?2",
                          channel, msg_id);
}

// The is_self condition keeps one's own messages in place even when the id matches.
Result<std::int64_t> delete_incoming_message_by_msg_id(Connection& db, const EndpointId& channel,
                                                       std::uint64_t msg_id) {
  return delete_by_msg_id(
      db, "DELETE FROM messages WHERE channel_id = ?1 AND msg_id = ?2 AND is_self = 0", channel,
      msg_id);
}

// The channel is checked along with the row id, so a row id from another conversation deletes
// nothing. The caller is not told whether a row went.
Result<void> delete_message_row(Connection& db, const EndpointId& channel, std::int64_t id) {
  TALVEX_TRY(auto st, db.prepare("DELETE FROM messages WHERE id = ?1 AND channel_id = ?2"));
  st.bind(1, id).bind(2, endpoint_id_text(channel));
  return st.run();
}

// Queuing a row that clashes on a unique key replaces the old one instead of failing. `ts` is the
// caller's message time and sets the sending order; created_at is the moment of queuing.
Result<void> enqueue_outbox(Connection& db, const AtRestKey& key, std::uint64_t msg_id,
                            const EndpointId& peer, std::span<const std::uint8_t> body,
                            std::int64_t ts) {
  TALVEX_TRY(auto sealed, seal_blob(key, body));
  TALVEX_TRY(auto st, db.prepare("INSERT OR REPLACE INTO outbox(msg_id, to_peer, body_cipher, "
                                 "ts, created_at) VALUES(?1, ?2, ?3, ?4, ?5)"));
  st.bind(1, msg_id)
      .bind(2, endpoint_id_text(peer))
      .bind_blob(3, sealed)
      .bind(4, ts)
      .bind(5, unix_millis());
  return st.run();
}

// All entries waiting for the peer, oldest first. A single unreadable body fails the call;
// load_outbox_for_resend carries on past it.
Result<std::vector<OutboxEntry>> load_outbox(Connection& db, const AtRestKey& key,
                                             const EndpointId& peer) {
  TALVEX_TRY(auto st, db.prepare("SELECT msg_id, body_cipher, ts FROM outbox WHERE to_peer = ?1 "
                                 "ORDER BY ts ASC"));
  st.bind(1, endpoint_id_text(peer));
  std::vector<OutboxEntry> out;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    OutboxEntry e;
    e.msg_id = static_cast<std::uint64_t>(st.column_int(0));
    e.to_peer = peer;
    TALVEX_TRY(e.body,
               open_body(key, st.column_blob(1), "decrypt outbox body", "outbox body utf8"));
    e.ts = st.column_int(2);
    out.push_back(std::move(e));
  }
  return out;
}

// Removes the entry and tells whom it was for. The lookup is best effort: if it fails, finds no
// row or yields an id that does not parse, the result is empty, but the delete has run all the
// same. Only a failed delete is an error.
Result<std::optional<EndpointId>> take_outbox_entry(Connection& db, std::uint64_t msg_id) {
  std::optional<std::string> peer_text;
  if (auto st = db.prepare("SELECT to_peer FROM outbox WHERE msg_id = ?1")) {
    st->bind(1, msg_id);
    if (auto row = st->step(); row && *row) peer_text = st->column_text(0);
  }
  {
    TALVEX_TRY(auto st, db.prepare("DELETE FROM outbox WHERE msg_id = ?1"));
    st.bind(1, msg_id);
    TALVEX_CHECK(st.run());
  }
  if (!peer_text) return std::optional<EndpointId>{};
  auto peer = parse_endpoint_id(*peer_text);
  if (!peer) return std::optional<EndpointId>{};
  return std::optional<EndpointId>(*peer);
}

// Bodies are left sealed, so no key is needed. A peer id that does not parse fails the whole list.
Result<std::vector<OutboxId>> list_outbox_ids(Connection& db) {
  note_list_read("list_outbox_ids");
  TALVEX_TRY(auto st, db.prepare("SELECT to_peer, msg_id FROM outbox"));
  std::vector<OutboxId> out;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    TALVEX_TRY(auto peer, parse_endpoint_id(st.column_text(0)));
    out.push_back(OutboxId{peer, static_cast<std::uint64_t>(st.column_int(1))});
  }
  return out;
}

// Requiring the channel to be the peer's means that a peer can confirm only messages sent to it.
Result<void> mark_delivered_to(Connection& db, const EndpointId& peer, std::uint64_t msg_id) {
  TALVEX_TRY(auto st, db.prepare("UPDATE messages SET delivered = 1 "
                                 "WHERE msg_id = ?1 AND is_self = 1 AND channel_id = ?2"));
  st.bind(1, msg_id).bind(2, endpoint_id_text(peer));
  return st.run();
}

// True only when this call removed a row, so a repeated confirmation of the same message gives
// false.
Result<bool> take_outbox_entry_to(Connection& db, const EndpointId& peer, std::uint64_t msg_id) {
  TALVEX_TRY(auto st, db.prepare("DELETE FROM outbox WHERE msg_id = ?1 AND to_peer = ?2"));
  st.bind(1, msg_id).bind(2, endpoint_id_text(peer));
  TALVEX_CHECK(st.run());
  return db.changes() > 0;
}

Result<OutboxResend> load_outbox_for_resend(Connection& db, const AtRestKey& key, const EndpointId& peer) {
  TALVEX_TRY(auto st, db.prepare("SELECT msg_id, body_cipher, ts FROM outbox WHERE to_peer = ?1 "
                                 "ORDER BY ts ASC"));
  st.bind(1, endpoint_id_text(peer));
  OutboxResend out;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    const auto msg_id = static_cast<std::uint64_t>(st.column_int(0));
    auto body = open_body(key, st.column_blob(1), "decrypt outbox body", "outbox body utf8");
    if (!body) {
      // The id goes with the error so that the caller can tell which entry failed, while the
      // readable ones are still returned. Failures of the query itself still end the call.
      out.unreadable.emplace_back(msg_id, std::move(body).error());
      continue;
    }
    out.entries.push_back(OutboxEntry{msg_id, peer, std::move(*body), st.column_int(2)});
  }
  return out;
}

}  // namespace talvex::storage

namespace talvex::storage {
namespace {

// Only the names the store gives its side tables, so no other text reaches the SQL.
bool backup_table_name(std::string_view name) {
  // Accepts the base name alone or followed by an underscore and digits:
  // "messages_plaintext_backup" and "messages_plaintext_backup_12" pass, a bare trailing "_" or
  // "_1a" does not. Table names cannot be bound as parameters, hence the strict check before they
  // are joined into SQL.
  constexpr std::string_view base = "messages_plaintext_backup";
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (name.empty()) return true;
  if (name.front() != '_' || name.size() == 1) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Moves every row of the backup tables into messages and returns how many were moved.
Result<std::int64_t> seal_plaintext_backups(Connection& db, const AtRestKey& key) {
  std::vector<std::string> tables;
  {
    // Names are gathered first because the loop below drops tables and so changes the list being
    // read here. The underscores are escaped since a plain one matches any character in LIKE.
    TALVEX_TRY(auto st, db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE "
                                   "'messages\\_plaintext\\_backup%' ESCAPE '\\'"));
    for (;;) {
      TALVEX_TRY(bool row, st.step());
      if (!row) break;
      if (auto name = st.column_text(0); backup_table_name(name)) tables.push_back(std::move(name));
    }
  }
  // Returning here spares a store without backups the write lock that the immediate transaction
  // takes.
  if (tables.empty()) return 0;
  std::int64_t moved = 0;
  TALVEX_TRY(auto tx, Transaction::begin(db, Transaction::Kind::Immediate));
  for (const auto& table : tables) {
    {
      TALVEX_TRY(auto rows, db.prepare("SELECT channel_id, sender, is_self, body, ts FROM " + table + " ORDER BY id"));
      for (;;) {
        TALVEX_TRY(bool row, rows.step());
        if (!row) break;
        const std::string body = rows.column_text(3);
        TALVEX_TRY(auto sealed, seal_blob(key, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}));
        // Columns not named here, ts_received, msg_id and delivered among them, take the table's
        // defaults.
        TALVEX_TRY(auto insert, db.prepare("INSERT INTO messages(channel_id, sender, is_self, body_cipher, ts) "
                                           "VALUES(?1, ?2, ?3, ?4, ?5)"));
        insert.bind(1, rows.column_text(0))
            .bind(2, rows.column_text(1))
            .bind(3, rows.column_bool(2))
            .bind_blob(4, sealed)
            .bind(5, rows.column_int(4));
        TALVEX_CHECK(insert.run());
        ++moved;
      }
    }
    // Comes after the block that owns `rows`, because SQLite refuses to drop a table that a
    // statement is still reading.
    TALVEX_CHECK(db.exec("DROP TABLE " + table));
  }
  // One commit covers all tables, so the sealed copies and the dropped originals take effect
  // together.
  TALVEX_CHECK(tx.commit());
  return moved;
}

}  // namespace talvex::storage
