/*
 * Stores friends, incoming friend requests and rejections in SQLite, keyed by the hex text of the
 * endpoint id. A request waits in pending_requests until it is accepted, which makes a friend row,
 * or rejected, which leaves a row in rejected_requests. Most functions prepare one statement, bind
 * the id and pass errors on, while the muted flag and last-read time fall back to zero. Changes
 * that must stand or fall together, deleting a friend and rejecting a request, run in a
 * transaction.
 */
#include "talvex/storage/friends.hpp"

#include <algorithm>

#include "log.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/try.hpp"

namespace talvex::storage {
namespace {

// Reads an id with the full key check. The error names the column, so a bad stored row can be
// traced to its field.
Result<EndpointId> id_column(const Statement& st, int column, const char* name) {
  auto id = parse_endpoint_id(st.column_text(column));
  if (!id) {
    return fail(std::move(id).error().context("conversion error in column " +
                                              std::to_string(column) + " (" + name + ")"));
  }
  return *id;
}

// The first column of a friend's row as a number; absent when there is no row.
Result<std::optional<std::int64_t>> friend_number(Connection& db, const EndpointId& id, const char* sql) {
  TALVEX_TRY(auto st, db.prepare(sql));
  st.bind(1, endpoint_id_text(id));
  TALVEX_TRY(bool row, st.step());
  if (!row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(st.column_int(0));
}

// For the reads that never fail: a failed query is logged and answers like a missing row.
std::int64_t friend_number_or_zero(Connection& db, const EndpointId& id, const char* sql, const char* what) {
  auto value = friend_number(db, id, sql);
  if (!value) {
    storage_log()->warn("{} of {}: {}", what, endpoint_id_text(id), value.error().full());
    return 0;
  }
  // An unknown friend and a failed read both end as 0, so callers cannot tell them apart from a
  // stored 0.
  return value->value_or(0);
}

// Runs one statement whose only parameter ?1 is the id text.
Result<void> run_with_id(Connection& db, const char* sql, const EndpointId& id) {
  TALVEX_TRY(auto st, db.prepare(sql));
  st.bind(1, endpoint_id_text(id));
  return st.run();
}

// Shared by every path that ends a request: accepting, adding by username, deleting the friend,
// rejecting, and dropping old ones.
constexpr const char* kDeleteRequest = "DELETE FROM pending_requests WHERE endpoint_id = ?1";

// The row's fields after its id.
StoredFriend friend_fields(const Statement& st, const EndpointId& id) {
  // The column numbers are fixed here, so the queries in list_friends and get_friend must both
  // select name, added_at, username and muted as columns 1 to 4.
  StoredFriend f;
  f.endpoint_id = id;
  f.name = st.column_text(1);
  f.added_at = st.column_int(2);
  // The username column may be NULL, as for a friend added without one; the field then keeps its
  // initial value.
  if (!st.column_is_null(3)) f.username = st.column_text(3);
  f.muted = st.column_bool(4);
  return f;
}

// Used for listings, where the id comes from the row and has to be parsed; get_friend already
// knows it and calls friend_fields directly.
Result<StoredFriend> friend_row(const Statement& st) {
  TALVEX_TRY(auto id, id_column(st, 0, "endpoint_id"));
  return friend_fields(st, id);
}

}  // namespace

// Ties in the name are ordered by id, so every listing shows the same order.
Result<std::vector<StoredFriend>> list_friends(Connection& db) {
  note_list_read("list_friends");
  TALVEX_TRY(auto st, db.prepare("SELECT endpoint_id, name, added_at, username, muted FROM "
                                 "friends ORDER BY name COLLATE NOCASE, endpoint_id"));
  std::vector<StoredFriend> out;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    TALVEX_TRY(auto f, friend_row(st));
    out.push_back(std::move(f));
  }
  return out;
}

// The ids were keys when they were stored: read back as hex only, without checking each as a
// curve point again, which for many friends cost more than the query.
Result<std::vector<EndpointId>> list_friend_ids(Connection& db) {
  note_list_read("list_friend_ids");
  TALVEX_TRY(auto st, db.prepare("SELECT endpoint_id FROM friends"));
  std::vector<EndpointId> out;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    auto bytes = codec::hex_decode(st.column_text(0));
    EndpointId id{};
    // One unreadable id fails the whole list, so a caller never gets a list with friends silently
    // left out.
    if (!bytes || bytes->size() != id.size()) return fail("stored friend endpoint id invalid");
    std::copy(bytes->begin(), bytes->end(), id.begin());
    out.push_back(id);
  }
  return out;
}

Result<std::optional<StoredFriend>> get_friend(Connection& db, const EndpointId& id) {
  TALVEX_TRY(auto st, db.prepare("SELECT endpoint_id, name, added_at, username, muted FROM "
                                 "friends WHERE endpoint_id = ?1"));
  st.bind(1, endpoint_id_text(id));
  TALVEX_TRY(bool row, st.step());
  if (!row) return std::optional<StoredFriend>{};
  // The row was found by the text of `id`: its id is `id`, and checking that it is a key again
  // would cost more than the query.
  return std::optional<StoredFriend>(friend_fields(st, id));
}

// The value selected does not matter: whether step finds a row is the answer.
Result<bool> is_friend(Connection& db, const EndpointId& id) {
  TALVEX_TRY(auto st, db.prepare("SELECT 1 FROM friends WHERE endpoint_id = ?1"));
  st.bind(1, endpoint_id_text(id));
  return st.step();
}

// Answers false for someone who is not a friend and when the query fails, so a database error
// shows up as "not muted" plus a warning in the log.
bool is_muted(Connection& db, const EndpointId& id) {
  return friend_number_or_zero(db, id, "SELECT muted FROM friends WHERE endpoint_id = ?1", "read the muted flag") != 0;
}

// 0 means nothing was read yet, the friend is unknown, or the read failed.
std::int64_t get_last_read(Connection& db, const EndpointId& id) {
  return friend_number_or_zero(db, id, "SELECT last_read_ts FROM friends WHERE endpoint_id = ?1",
                               "read the last-read time");
}

// Only pinned usernames count; a name stored without the pin is treated as no match. Unlike in
// list_friend_ids, the id found goes through the full key check.
Result<std::optional<EndpointId>> friend_by_pinned_username(Connection& db,
                                                            std::string_view username) {
  TALVEX_TRY(auto st, db.prepare("SELECT endpoint_id FROM friends WHERE username = ?1 AND "
                                 "username_pinned = 1"));
  st.bind(1, username);
  TALVEX_TRY(bool row, st.step());
  if (!row) return std::optional<EndpointId>{};
  auto id = parse_endpoint_id(st.column_text(0));
  if (!id) return fail("stored friend endpoint id invalid: " + id.error().full());
  return std::optional<EndpointId>(*id);
}

// The same rows and order as list_placed_requests, with the row number dropped.
Result<std::vector<StoredRequest>> list_pending_requests(Connection& db) {
  TALVEX_TRY(auto placed, list_placed_requests(db));
  std::vector<StoredRequest> out;
  out.reserve(placed.size());
  for (auto& p : placed) out.push_back(std::move(p.request));
  return out;
}

// Ties in the time are in the order the requests came (the table's row order).
Result<std::vector<PlacedRequest>> list_placed_requests(Connection& db) {
  note_list_read("list_pending_requests");
  TALVEX_TRY(auto st, db.prepare("SELECT endpoint_id, claimed_name, asked_at, rowid FROM "
                                 "pending_requests ORDER BY asked_at, rowid"));
  std::vector<PlacedRequest> out;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    TALVEX_TRY(auto id, id_column(st, 0, "endpoint_id"));
    // Column 3 is the rowid, which the query also uses to break ties; it lets a caller place a
    // request among others with the same asked_at.
    out.push_back(PlacedRequest{StoredRequest{id, st.column_text(1), st.column_int(2)}, st.column_int(3)});
  }
  return out;
}

// No row is an empty optional, not an error. The id is not selected, because the row was found by
// it, so the columns start at claimed_name.
Result<std::optional<PlacedRequest>> get_pending_request(Connection& db, const EndpointId& id) {
  TALVEX_TRY(auto st, db.prepare("SELECT claimed_name, asked_at, rowid FROM pending_requests WHERE endpoint_id = ?1"));
  st.bind(1, endpoint_id_text(id));
  TALVEX_TRY(bool row, st.step());
  if (!row) return std::optional<PlacedRequest>{};
  return std::optional<PlacedRequest>(PlacedRequest{StoredRequest{id, st.column_text(0), st.column_int(1)}, st.column_int(2)});
}

// Accepting someone who is already a friend changes nothing in the friend row: OR IGNORE keeps the
// old name and added_at. The friend is inserted before the request is deleted, so a failed insert
// leaves the request waiting and it can be accepted again.
Result<void> accept_request(Connection& db, const EndpointId& id, std::string_view name) {
  {
    TALVEX_TRY(auto st, db.prepare("INSERT OR IGNORE INTO friends(endpoint_id, name, added_at, "
                                   "name_is_custom) VALUES(?1, ?2, ?3, 0)"));
    st.bind(1, endpoint_id_text(id)).bind(2, name).bind(3, unix_seconds());
    TALVEX_CHECK(st.run());
  }
  return run_with_id(db, kDeleteRequest, id);
}

// For a new friend the given name is stored as not custom, so a later announced name may replace
// it. For an existing friend only the username and its pin change; name, custom flag and added_at
// stay. Any pending request from the same id is then removed.
Result<void> add_friend_with_username(Connection& db, const EndpointId& id, std::string_view name,
                                      std::string_view username) {
  {
    TALVEX_TRY(auto st,
               db.prepare("INSERT INTO friends(endpoint_id, name, added_at, name_is_custom, "
                          "username, username_pinned) VALUES(?1, ?2, ?3, 0, ?4, 1) "
                          "ON CONFLICT(endpoint_id) DO UPDATE SET "
                          "username = excluded.username, username_pinned = 1"));
    st.bind(1, endpoint_id_text(id)).bind(2, name).bind(3, unix_seconds()).bind(4, username);
    TALVEX_CHECK(st.run());
  }
  return run_with_id(db, kDeleteRequest, id);
}

// Sets a name chosen by the user and marks it custom, which stops set_announced_name from
// overwriting it. An id that is not yet a friend becomes one here; an existing friend keeps
// added_at.
Result<void> upsert_friend_custom_name(Connection& db, const EndpointId& id,
                                       std::string_view name) {
  TALVEX_TRY(auto st, db.prepare("INSERT INTO friends(endpoint_id, name, added_at, "
                                 "name_is_custom) VALUES(?1, ?2, ?3, 1) "
                                 "ON CONFLICT(endpoint_id) DO UPDATE SET "
                                 "name = excluded.name, name_is_custom = 1"));
  st.bind(1, endpoint_id_text(id)).bind(2, name).bind(3, unix_seconds());
  return st.run();
}

// Applies the name a peer gives itself. When the name is custom or the id is no friend, the update
// matches no row and still succeeds, so callers need not check first.
Result<void> set_announced_name(Connection& db, const EndpointId& id, std::string_view name) {
  TALVEX_TRY(auto st, db.prepare("UPDATE friends SET name = ?2 WHERE endpoint_id = ?1 AND "
                                 "name_is_custom = 0"));
  st.bind(1, endpoint_id_text(id)).bind(2, name);
  return st.run();
}

// An id without a friend row is left alone and counts as success.
Result<void> set_muted(Connection& db, const EndpointId& id, bool muted) {
  TALVEX_TRY(auto st, db.prepare("UPDATE friends SET muted = ?2 WHERE endpoint_id = ?1"));
  st.bind(1, endpoint_id_text(id)).bind(2, muted);
  return st.run();
}

Result<void> set_last_read(Connection& db, const EndpointId& id, std::int64_t up_to) {
  // MAX keeps the mark from moving back when calls arrive out of order: with 500 stored, 300
  // leaves 500 and 800 makes it 800.
  TALVEX_TRY(auto st, db.prepare("UPDATE friends SET last_read_ts = MAX(last_read_ts, ?2) WHERE endpoint_id = ?1"));
  st.bind(1, endpoint_id_text(id)).bind(2, up_to);
  return st.run();
}

// Removes the friend with the conversation, the unsent messages, any pending request and the
// draft. An early return before the commit leaves the work uncommitted, so no half-deleted friend
// is kept. Rows in rejected_requests are not touched.
Result<void> delete_friend(Connection& db, const EndpointId& id) {
  TALVEX_TRY(auto tx, Transaction::begin(db));
  for (const char* sql : {"DELETE FROM friends WHERE endpoint_id = ?1",
                          "DELETE FROM messages WHERE channel_id = ?1",
                          "DELETE FROM outbox WHERE to_peer = ?1", kDeleteRequest}) {
    TALVEX_CHECK(run_with_id(db, sql, id));
  }
  {
    TALVEX_TRY(auto st, db.prepare("DELETE FROM me WHERE key = ?1"));
    // Drafts live in the me table under "draft:" plus the id text, so the prefix here must match
    // the one used to save them.
    st.bind(1, "draft:" + endpoint_id_text(id));
    TALVEX_CHECK(st.run());
  }
  return tx.commit();
}

// A repeated request only refreshes the claimed name. asked_at keeps its first value, so asking
// again neither moves the request in the listing nor protects it from drop_oldest_requests.
Result<void> upsert_pending_request(Connection& db, const EndpointId& id,
                                    std::string_view claimed_name) {
  TALVEX_TRY(auto st, db.prepare("INSERT INTO pending_requests(endpoint_id, claimed_name, "
                                 "asked_at) VALUES(?1, ?2, ?3) ON CONFLICT(endpoint_id) DO "
                                 "UPDATE SET claimed_name = excluded.claimed_name"));
  st.bind(1, endpoint_id_text(id)).bind(2, claimed_name).bind(3, unix_seconds());
  return st.run();
}

Result<void> delete_pending_request(Connection& db, const EndpointId& id) {
  return run_with_id(db, kDeleteRequest, id);
}

// Keeps the newest `keep` requests and returns the ids of the others, newest first. With 5 stored
// and keep at 2, the query skips 2 and 3 are dropped. With keep at or above the number stored,
// nothing is.
Result<std::vector<EndpointId>> drop_oldest_requests(Connection& db, std::size_t keep) {
  std::vector<EndpointId> dropped;
  {
    // SQLite accepts OFFSET only after a LIMIT, and -1 means no limit. The order is the exact
    // reverse of list_placed_requests, so ties in time are cut consistently.
    TALVEX_TRY(auto st, db.prepare("SELECT endpoint_id FROM pending_requests ORDER BY asked_at DESC, rowid DESC "
                                   "LIMIT -1 OFFSET ?1"));
    st.bind(1, static_cast<std::int64_t>(keep));
    for (;;) {
      TALVEX_TRY(bool row, st.step());
      if (!row) break;
      TALVEX_TRY(auto id, id_column(st, 0, "endpoint_id"));
      dropped.push_back(id);
    }
  }
  // The ids are collected first, so the table is not changed while the query is still stepping
  // through it.
  for (const auto& id : dropped) {
    TALVEX_CHECK(run_with_id(db, kDeleteRequest, id));
  }
  return dropped;
}

// Both steps commit together, so a request cannot vanish without the rejection being remembered.
// Rejecting again replaces the row and renews its time.
Result<void> reject_request(Connection& db, const EndpointId& id) {
  TALVEX_TRY(auto tx, Transaction::begin(db));
  TALVEX_CHECK(run_with_id(db, kDeleteRequest, id));
  {
    TALVEX_TRY(auto st, db.prepare("INSERT OR REPLACE INTO rejected_requests(endpoint_id, rejected_at) "
                                   "VALUES(?1, ?2)"));
    st.bind(1, endpoint_id_text(id)).bind(2, unix_seconds());
    TALVEX_CHECK(st.run());
  }
  return tx.commit();
}

// True while a rejection row exists; its age plays no part.
Result<bool> is_rejected(Connection& db, const EndpointId& id) {
  TALVEX_TRY(auto st, db.prepare("SELECT 1 FROM rejected_requests WHERE endpoint_id = ?1"));
  st.bind(1, endpoint_id_text(id));
  return st.step();
}

// After this the id counts as not rejected. Forgetting one that was never rejected succeeds too.
Result<void> forget_rejection(Connection& db, const EndpointId& id) {
  return run_with_id(db, "DELETE FROM rejected_requests WHERE endpoint_id = ?1", id);
}

}  // namespace talvex::storage
