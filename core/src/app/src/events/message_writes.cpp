#include "message_writes.hpp"

#include <sqlite3.h>

#include <span>
#include <string>
#include <utility>

#include "talvex/app/events/open_transaction.hpp"
#include "talvex/app/events/waiting_jobs.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/log.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/try.hpp"

namespace talvex::app {
namespace {

auto writes_log() { return log::get("talvex_core"); }

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool disk_full(storage::Connection& db) { return (sqlite3_errcode(db.handle()) & 0xff) == SQLITE_FULL; }

// The last statement could not write: the disk, a quota or a file-size limit refused it, or the
// device failed. Writes may work again later; the friend's message is tried again then.
bool write_refused(storage::Connection& db) {
  const int code = sqlite3_errcode(db.handle()) & 0xff;
  return code == SQLITE_FULL || code == SQLITE_IOERR;
}

// A row that cannot be opened is skipped, so the others still go; a failed query sends none
// now, and the entries stay queued for the next hello.
std::vector<storage::OutboxEntry> queued_for_resend(storage::Connection& db, const storage::AtRestKey& key,
                                                    const EndpointId& peer) {
  auto loaded = storage::load_outbox_for_resend(db, key, peer);
  if (!loaded) return {};
  for (const auto& [msg_id, error] : loaded->unreadable) {
    writes_log()->warn("outbox entry {} for {} cannot be opened; skipped: {}", msg_id, records::endpoint_id_hex(peer),
                     error.full());
  }
  return std::move(loaded->entries);
}

// What one job changed and what it answers, kept only if its transaction commits.
struct Outcome {
  std::optional<StoreResult> result;
  std::vector<net::NetCommand> sends;
  std::vector<EndpointId> requests_dropped = {};  // to make room for this one
  bool write_refused = false;  // the store could not take it now
};

// One line a minute says that requests are being dropped, and how many more went since.
log::LineLimiter& dropped_request_lines() {
  static log::LineLimiter* limiter = new log::LineLimiter({1, std::chrono::seconds(60), 1});
  return *limiter;
}

class BatchWriter {
 public:
  BatchWriter(SharedState& shared, Locked<storage::Connection>& db, const std::function<void()>& after_resend_read)
      : shared_(shared), db_(db), after_resend_read_(after_resend_read), key_(shared.at_rest_key->get()),
        me_(shared.own_id()), open_(shared.open_chat->get()) {}

  Outcome operator()(store_job::Own& job) {
    stored::Own result;
    auto& m = result.message;
    m.id = -1;
    m.channel_id = job.peer;
    m.sender = me_.value_or(EndpointId{});
    m.is_self = true;
    m.body = job.chat.body;
    m.ts = m.ts_received = job.chat.ts;
    m.msg_id = job.chat.msg_id;
    const auto where = [&] { return records::endpoint_id_hex(job.peer); };
    const bool unlocked = sealed([&](storage::Connection& db, const storage::AtRestKey& key) {
      // A savepoint: a message that fails leaves the others of the batch.
      auto tx = storage::Transaction::begin(db);
      auto failed = [&](const char* what, const Error& e) {
        writes_log()->warn("{}{}: {}", what, where(), e.full());
        result.disk_full = disk_full(db);
      };
      if (!tx) return failed("store outgoing message for ", tx.error());
      auto inserted = storage::insert_message(db, key, job.peer, *me_, true, bytes_of(job.chat.body), job.chat.ts,
                                              job.chat.ts, job.chat.msg_id, false);
      if (!inserted) return failed("store outgoing message for ", inserted.error());
      auto queued = storage::enqueue_outbox(db, key, job.chat.msg_id, job.peer, bytes_of(job.chat.body), job.chat.ts);
      if (!queued) return failed("enqueue outbox for ", queued.error());
      if (auto committed = tx->commit(); !committed) return failed("store outgoing message for ", committed.error());
      m.id = *inserted;
    });
    if (!unlocked) writes_log()->warn("outgoing message for {} NOT stored: the account is locked", where());
    Outcome out;
    // Never sent unstored: what is not in the outbox could not be sent again, and would be
    // missing from the own history.
    if (m.id >= 0) out.sends.push_back(net::cmd::Send{job.peer, net::PeerMessage(std::move(job.chat))});
    out.result = std::move(result);
    return out;
  }

  Outcome operator()(store_job::Incoming& job) {
    const bool acknowledged = job.msg_id != 0;
    Outcome out;
    if (acknowledged) {
      out.sends.push_back(net::cmd::Send{job.from, net::msg::Ack{job.msg_id}});
      auto known = db_.with([&](storage::Connection& db) { return storage::has_incoming_message(db, job.from, job.msg_id); });
      if (known && *known) return out;
    }
    stored::Incoming result;
    auto& m = result.message;
    m.id = -1;
    m.channel_id = m.sender = job.from;
    m.ts = job.ts;
    m.ts_received = storage::unix_millis();
    m.msg_id = job.msg_id;
    m.delivered = true;
    const bool unlocked = sealed([&](storage::Connection& db, const storage::AtRestKey& key) {
      auto id = storage::insert_message(db, key, job.from, job.from, false, bytes_of(job.body), job.ts,
                                        m.ts_received, job.msg_id, true);
      const auto who = records::endpoint_id_hex(job.from);
      if (!id) {
        out.write_refused = write_refused(db);
        log::limited(writes_log(), spdlog::level::warn, "store incoming message from", who,
                     "store incoming message from {}: {}", who, id.error().full());
        return;
      }
      m.id = *id;
      if (open_ && *open_ == job.from) {
        log_failure_limited(storage::set_last_read(db, job.from, m.ts_received), "mark the open chat read", who);
      }
      auto sender = storage::get_friend(db, job.from);
      if (sender && *sender) result.sender = std::move(**sender);
    });
    // Not stored, not shown, not acknowledged: the sender keeps it queued and sends it again,
    // or it is tried again here once writes work.
    if (m.id < 0) {
      if (!unlocked) {
        log::limited(writes_log(), spdlog::level::warn, "incoming message NOT stored", records::endpoint_id_hex(job.from),
                     "incoming message NOT stored: at_rest_key or my_id missing — user will not see history "
                     "when re-opening this chat");
      }
      Outcome failed;
      failed.write_refused = out.write_refused;
      return failed;
    }
    // Copies: the job stays whole, to be tried again should the batch not commit.
    m.body = job.body;
    result.silent = job.silent;
    result.credit = job.credit;
    out.result = std::move(result);
    return out;
  }

  Outcome operator()(store_job::Ack& job) {
    // Only the sender's own acknowledgement counts: the message we sent to it, its outbox row.
    db_.with([&](storage::Connection& db) {
      const auto who = records::endpoint_id_hex(job.from);
      if (auto marked = storage::mark_delivered_to(db, job.from, job.msg_id); !note(marked, db)) {
        log::limited(writes_log(), spdlog::level::warn, "mark message delivered", who, "mark message {} delivered: {}",
                     job.msg_id, marked.error().full());
      }
      if (auto taken = storage::take_outbox_entry_to(db, job.from, job.msg_id); !note(taken, db)) {
        log::limited(writes_log(), spdlog::level::warn, "take message from the outbox", who,
                     "take message {} from the outbox: {}", job.msg_id, taken.error().full());
      }
    });
    return {stored::Delivered{job.from, job.msg_id}, {}};
  }

  Outcome operator()(store_job::PeerDelete& job) {
    if (job.msg_id == 0) return {};
    auto removed = db_.with([&](storage::Connection& db) {
      auto deleted = storage::delete_incoming_message_by_msg_id(db, job.from, job.msg_id);
      note(deleted, db);
      return deleted;
    });
    if (removed && *removed > 0) return {stored::PeerDeleted{job.from, job.msg_id}, {}};
    return {};
  }

  // In line with the own messages: one written before the hello's answer is in it, one
  // written after goes after its end.
  Outcome operator()(store_job::Resend& job) {
    std::vector<storage::OutboxEntry> entries;
    if (key_) db_.with([&](storage::Connection& db) { entries = queued_for_resend(db, *key_, job.peer); });
    if (after_resend_read_) after_resend_read_();
    Outcome out;
    for (auto& entry : entries) {
      out.sends.push_back(net::cmd::Send{job.peer, net::msg::Chat{entry.msg_id, entry.ts, std::move(entry.body), false}});
    }
    out.sends.push_back(net::cmd::ResendDone{job.peer, job.session});
    return out;
  }

  // A failed rename keeps the old name; the row is read again all the same.
  Outcome operator()(store_job::Rename& job) {
    auto stored = db_.with([&](storage::Connection& db) {
      auto upserted = storage::upsert_friend_custom_name(db, job.peer, job.name);
      note(upserted, db);
      return upserted;
    });
    if (!stored) writes_log()->warn("rename friend {}: {}", records::endpoint_id_hex(job.peer), stored.error().full());
    return {stored::ListRows{job.peer, true, false}, {}};
  }

  Outcome operator()(store_job::Accept& job) {
    auto accepted = db_.with([&](storage::Connection& db) {
      auto done = storage::accept_request(db, job.peer, job.name);
      note(done, db);
      return done;
    });
    if (!accepted) {
      writes_log()->warn("accept pending — add friend {}: {}", records::endpoint_id_hex(job.peer),
                         accepted.error().full());
      return {};
    }
    return {stored::ListRows{job.peer, true, true}, {net::cmd::AcceptFriend{job.peer}}};
  }

  // A key the user rejected is not listed again, and its program is told (now and then) to stop
  // asking; a failed check counts as not rejected, which at worst lists a request the user
  // can reject again.
  Outcome operator()(store_job::Request& job) {
    std::vector<EndpointId> dropped;
    bool rejected_before = false;
    const bool stored = db_.with([&](storage::Connection& db) {
      auto rejected = storage::is_rejected(db, job.from);
      rejected_before = rejected && *rejected;
      if (rejected_before) return false;
      const auto who = records::endpoint_id_hex(job.from);
      auto upserted = storage::upsert_pending_request(db, job.from, job.claimed_name);
      note(upserted, db);
      log_failure_limited(upserted, "store a contact request", who);
      if (!upserted) return false;
      auto oldest = storage::drop_oldest_requests(db);
      log_failure_limited(oldest, "drop the oldest contact requests", who);
      if (oldest) dropped = std::move(*oldest);
      return true;
    });
    if (rejected_before) return {std::nullopt, {net::cmd::CloseSession{job.from, true}}};
    if (!stored) return {};
    const auto core = writes_log();
    for (const auto& id : dropped) {
      if (dropped_request_lines().admit(core, spdlog::level::info, "dropped the oldest friend request", "")) {
        core->info("dropped the oldest friend request, from {}, to keep {} pending", records::endpoint_id_hex(id),
                   storage::kPendingRequestsKept);
      }
    }
    return {stored::ListRows{job.from, false, true}, {}, std::move(dropped)};
  }

  // A failed write still closes the session: the user asked not to hear from the peer.
  Outcome operator()(store_job::Reject& job) {
    auto rejected = db_.with([&](storage::Connection& db) {
      auto done = storage::reject_request(db, job.peer);
      note(done, db);
      return done;
    });
    if (!rejected) {
      writes_log()->warn("reject pending — drop {}: {}", records::endpoint_id_hex(job.peer), rejected.error().full());
    }
    return {stored::ListRows{job.peer, false, true}, {net::cmd::CloseSession{job.peer}}};
  }

  // A failed delete still drops the peer from the network side, as the user asked.
  Outcome operator()(store_job::Remove& job) {
    auto deleted = db_.with([&](storage::Connection& db) {
      auto done = storage::delete_friend(db, job.peer);
      note(done, db);
      return done;
    });
    if (!deleted) writes_log()->warn("remove friend {}: {}", records::endpoint_id_hex(job.peer), deleted.error().full());
    return {stored::ListRows{job.peer, true, false}, {net::cmd::RemoveFriend{job.peer}}};
  }

  Outcome operator()(store_job::Draft& job) {
    auto kept = db_.with([&](storage::Connection& db) {
      auto set = storage::set_setting(db, draft_key(job.peer), job.value);
      note(set, db);
      return set;
    });
    if (!kept) writes_log()->warn("persist draft failed: {}", kept.error().full());
    return {};
  }

  // The row goes from the view at once; the conversation's row is read again once it is stored.
  // The peer was asked at the delete (StoreWriter::ask_to_delete).
  Outcome operator()(store_job::Delete& job) {
    bool withdrawn = false;
    db_.with([&](storage::Connection& db) {
      const auto who = records::endpoint_id_hex(job.peer);
      if (job.row_id >= 0) {
        if (auto deleted = storage::delete_message_row(db, job.peer, job.row_id); !note(deleted, db)) {
          writes_log()->warn("delete message {} for {}: {}", job.row_id, who, deleted.error().full());
        }
      } else if (job.msg_id != 0) {
        if (auto deleted = storage::delete_message_by_msg_id(db, job.peer, job.msg_id); !note(deleted, db)) {
          writes_log()->warn("delete message {} for {}: {}", job.msg_id, who, deleted.error().full());
        }
      }
      if (job.msg_id != 0) {
        // Only this conversation's queued copy: another peer's message must still be resent.
        auto taken = storage::take_outbox_entry_to(db, job.peer, job.msg_id);
        note(taken, db);
        withdrawn = taken && *taken;
      }
    });
    Outcome out{stored::ListRows{job.peer, true, false}, {}};
    // Undelivered and gone: the friend waits for it no more.
    if (withdrawn) out.sends.push_back(net::cmd::Withdraw{job.peer, job.msg_id});
    return out;
  }

  // Its row is read again once stored: no unread left.
  Outcome operator()(store_job::MarkRead& job) {
    auto marked = db_.with([&](storage::Connection& db) {
      auto set = storage::set_last_read(db, job.peer, job.up_to);
      note(set, db);
      return set;
    });
    log_failure_limited(marked, "mark the chat read", records::endpoint_id_hex(job.peer));
    return {stored::ListRows{job.peer, true, false}, {}};
  }

  // Its effect is on what waits (waiting_jobs.cpp).
  Outcome operator()(store_job::SignOut&) { return {}; }

  Outcome operator()(store_job::Add& job) {
    stored::Added result{job.peer, job.username};
    auto written = db_.with([&](storage::Connection& db) {
      auto done = add_friend(db, job, result);
      note(done, db);
      return done;
    });
    if (result.conflict) return {std::move(result), {}};
    if (!written) {
      writes_log()->warn("{}: {}", job.username ? "add friend by username" : "add friend", written.error().full());
      result.failure = written.error().message();
      return {std::move(result), {}};
    }
    return {std::move(result), {net::cmd::AddFriend{job.peer}}};
  }

  // Whether the last job met a write the store refused, and forgets it.
  bool take_refused() { return std::exchange(refused_, false); }

 private:
  // A failed query for the pin counts as no pinned friend.
  static Result<void> add_friend(storage::Connection& db, const store_job::Add& job, stored::Added& result) {
    if (job.username) {
      auto pinned = storage::friend_by_pinned_username(db, *job.username);
      log_failure(pinned, "look up the friend pinned to @" + *job.username);
      result.conflict = pinned && *pinned && **pinned != job.peer;
      if (result.conflict) return {};
      TALVEX_CHECK(storage::add_friend_with_username(db, job.peer, *job.username, *job.username));
    } else {
      TALVEX_CHECK(storage::accept_request(db, job.peer, job.name));
    }
    log_failure(storage::forget_rejection(db, job.peer),
                "forget the rejection of " + records::endpoint_id_hex(job.peer));
    return {};
  }

  // Notes a write the store refused (write_refused): its batch is tried again whole. True when
  // `r` holds a value.
  template <class T>
  bool note(const Result<T>& r, storage::Connection& db) {
    if (!r && write_refused(db)) refused_ = true;
    return r.has_value();
  }

  // False when the session is locked and nothing was written.
  template <class F>
  bool sealed(F&& write) {
    if (!key_ || !me_) return false;
    db_.with([&](storage::Connection& db) { write(db, *key_); });
    return true;
  }

  SharedState& shared_;
  Locked<storage::Connection>& db_;
  const std::function<void()>& after_resend_read_;
  // A copy for the batch: the shared key is never waited for while the batch holds the store's
  // write lock, which whoever holds the key may be waiting for (a 5 s stall, then "database is
  // locked"). Without it or an own id the session is locked or signed out.
  const std::optional<storage::AtRestKey> key_;
  const std::optional<EndpointId> me_;
  const std::optional<EndpointId> open_;
  bool refused_ = false;
};

// A job whose writes were rolled back and that cannot wait: an own message shows as not kept, a
// resend answers only its end.
void roll_back(Outcome& outcome, bool full) {
  // A resend may have read own messages of the batch: only its end goes, and the entries wait
  // for the next hello.
  std::erase_if(outcome.sends, [](const net::NetCommand& c) { return !std::holds_alternative<net::cmd::ResendDone>(c); });
  if (outcome.result) {
    if (auto* own = std::get_if<stored::Own>(&*outcome.result)) {
      own->message.id = -1;
      own->disk_full = own->disk_full || full;
      return;
    }
    if (auto* added = std::get_if<stored::Added>(&*outcome.result); added && !added->conflict) {
      added->failure = full ? "database or disk is full" : "the friend could not be stored";
      return;
    }
  }
  outcome.result.reset();
  outcome.requests_dropped.clear();
}

}  // namespace

WrittenBatch write_message_batch(SharedState& shared, Locked<storage::Connection>& db, std::vector<StoreJob>& jobs,
                                 const std::function<void()>& after_resend_read,
                                 const std::function<Result<void>(storage::Connection&)>& before_commit) {
  BatchWriter writer(shared, db, after_resend_read);
  bool in_transaction = db.with(begin_unless_open);
  const auto left_transaction = [&] {
    return db.with([](storage::Connection& c) { return sqlite3_get_autocommit(c.handle()) != 0; });
  };
  std::vector<Outcome> outcomes;
  outcomes.reserve(jobs.size());
  // The jobs whose writes are not in the store.
  std::vector<bool> lost(jobs.size(), false);
  const auto lose = [&](std::size_t from, std::size_t to) { std::fill(lost.begin() + from, lost.begin() + to, true); };
  std::size_t opened_at = 0;  // the first job of the open transaction
  // A write refused or a transaction lost: what is still open then does not commit either, so
  // that nothing of the batch lands ahead of what waits to be tried again.
  bool failed = false;
  bool full = false;
  bool noted = false;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    outcomes.push_back(std::visit(writer, jobs[i]));
    auto& outcome = outcomes.back();
    outcome.write_refused = writer.take_refused() || outcome.write_refused;
    if (in_transaction && left_transaction()) {
      // SQLite gave up the whole transaction (a full disk can make it): what came before is gone.
      log::limited(writes_log(), spdlog::level::err, "store a batch of messages: the transaction was rolled back", "",
                   "store a batch of messages: the transaction was rolled back");
      failed = true;
      full = full || db.with(disk_full);
      lose(opened_at, i + 1);
      in_transaction = db.with(begin_unless_open);
      opened_at = i + 1;
    } else if (outcome.write_refused) {
      failed = true;
      // Without a transaction each write stood alone.
      if (!in_transaction) lost[i] = true;
    }
  }
  if (in_transaction) {
    const bool committed = db.with([&](storage::Connection& c) {
      if (!failed && before_commit) {
        auto written = before_commit(c);
        log_failure_limited(written, "note what the store takes of the kept changes", "");
        noted = written.has_value();
        failed = !noted && write_refused(c);
      }
      if (!failed && c.exec("COMMIT")) return true;
      // Read before the rollback, which sets the connection's last error anew.
      full = full || disk_full(c);
      // A failed commit may have ended the transaction already.
      if (!sqlite3_get_autocommit(c.handle())) log_failure_limited(c.exec("ROLLBACK"), "roll back the batch of messages", "");
      return false;
    });
    if (!committed) {
      // A full disk fails every batch of a friend's flood.
      if (!failed) {
        log::limited(writes_log(), spdlog::level::err, "store a batch of messages: the commit failed", "",
                     "store a batch of {} messages: the commit failed", jobs.size());
      }
      failed = true;
      lose(opened_at, jobs.size());
    }
  }
  WrittenBatch out;
  out.failed = failed;
  out.noted = noted && !failed;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    auto& outcome = outcomes[i];
    if (lost[i]) {
      // Nothing of a job tried again is answered or shown until it is written.
      if (waits_after_failure(jobs[i])) {
        out.waiting.push_back(i);
        continue;
      }
      roll_back(outcome, full);
    }
    for (auto& send : outcome.sends) out.sends.push_back(std::move(send));
    if (outcome.result) out.results.push_back(std::move(*outcome.result));
    for (const auto& id : outcome.requests_dropped) out.results.push_back(stored::ListRows{id, false, true});
  }
  return out;
}

}  // namespace talvex::app
