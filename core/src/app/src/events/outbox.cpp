/*
 * Keeps the stored record of outgoing messages in step with their delivery, on the connection the
 * caller passes in. An entry stays in the outbox table until it is taken out, and until then each
 * load for its peer tries to return it again, oldest first. Both writes match the peer as well as
 * the message id, so an id reported by one peer cannot touch a message meant for another.
 */
#include "talvex/app/events/outbox.hpp"

#include "talvex/app/white_space.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/try.hpp"

namespace talvex::app {

Result<void> mark_delivered_to(storage::Connection& db, const EndpointId& peer, std::uint64_t msg_id) {
  TALVEX_TRY(auto st, db.prepare("UPDATE messages SET delivered = 1 "
                                 "WHERE msg_id = ?1 AND is_self = 1 AND channel_id = ?2"));
  st.bind(1, msg_id);
  st.bind(2, storage::endpoint_id_text(peer));
  return st.run();
}

Result<bool> take_outbox_entry_to(storage::Connection& db, const EndpointId& peer, std::uint64_t msg_id) {
  TALVEX_TRY(auto st, db.prepare("DELETE FROM outbox WHERE msg_id = ?1 AND to_peer = ?2"));
  st.bind(1, msg_id);
  st.bind(2, storage::endpoint_id_text(peer));
  TALVEX_CHECK(st.run());
  // Counts the rows of the DELETE just run: taking the same id a second time succeeds but gives
  // false.
  return db.changes() > 0;
}

std::vector<storage::OutboxEntry> load_outbox_for_resend(storage::Connection& db,
                                                         const storage::AtRestKey& key,
                                                         const EndpointId& peer) {
  std::vector<storage::OutboxEntry> out;
  auto st = db.prepare("SELECT msg_id, body_cipher, ts FROM outbox WHERE to_peer = ?1 ORDER BY ts ASC");
  if (!st) return out;
  st->bind(1, storage::endpoint_id_text(peer));
  for (;;) {
    auto row = st->step();
    // A failed step ends the loop like the last row does: the caller gets what was read so far,
    // and no error.
    if (!row || !*row) break;
    storage::OutboxEntry e;
    e.msg_id = static_cast<std::uint64_t>(st->column_int(0));
    e.to_peer = peer;
    e.ts = st->column_int(2);
    auto body = storage::open_blob(key, st->column_blob(1));
    if (!body || !is_valid_utf8({reinterpret_cast<const char*>(body->data()), body->size()})) {
      log::get("talvex_core")
          ->warn("outbox entry {} for {} cannot be opened; skipped: {}", e.msg_id,
                 storage::endpoint_id_text(peer), body ? "body is not UTF-8" : body.error().full());
      // The row stays in the table, so the next load tries it and logs it again.
      continue;
    }
    e.body.assign(reinterpret_cast<const char*>(body->data()), body->size());
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace talvex::app
