/*
 * Keeps signed address records in the store, one statement per call: a write, a read of the whole
 * table and a purge by expiry. Bodies and signatures go in and out as raw blobs, and no signature
 * is checked here.
 */
#include "talvex/storage/addr_records.hpp"

#include "talvex/storage/db.hpp"
#include "talvex/try.hpp"

namespace talvex::storage {

Result<void> store_addr_record(Connection& db, const EndpointId& id,
                               const records::SignedAddr& record, std::uint64_t seq,
                               std::int64_t expires_at) {
  // A row that conflicts is replaced whatever its seq, which is stored but not compared.
  TALVEX_TRY(auto st, db.prepare("INSERT OR REPLACE INTO addr_records(endpoint_id, body, sig, "
                                 "seq, expires_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
  st.bind(1, endpoint_id_text(id))
      .bind_blob(2, record.body_bytes)
      .bind_blob(3, record.sig)
      .bind(4, seq)
      .bind(5, expires_at)
      .bind(6, unix_millis());
  return st.run();
}

Result<std::vector<records::SignedAddr>> load_addr_records(Connection& db) {
  TALVEX_TRY(auto st, db.prepare("SELECT body, sig FROM addr_records"));
  std::vector<records::SignedAddr> out;
  for (;;) {
    TALVEX_TRY(bool row, st.step());
    if (!row) break;
    out.push_back(records::SignedAddr{st.column_blob(0), st.column_blob(1)});
  }
  return out;
}

Result<void> delete_expired_addr_records(Connection& db, std::int64_t now_secs) {
  // The comparison is strict: a record whose expires_at equals now_secs stays.
  TALVEX_TRY(auto st, db.prepare("DELETE FROM addr_records WHERE expires_at < ?1"));
  st.bind(1, now_secs);
  return st.run();
}

}  // namespace talvex::storage
