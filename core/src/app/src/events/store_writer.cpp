#include "talvex/app/events/store_writer.hpp"

#include <sqlite3.h>

#include <span>
#include <string>
#include <utility>

#include "talvex/app/events/open_transaction.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/log.hpp"
#include "talvex/overload.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"

namespace talvex::app {
namespace {

// A batch this long commits before the next is taken, so answers do not wait behind a backlog.
constexpr std::size_t kJobsPerBatch = 512;

auto core_log() { return log::get("talvex_core"); }

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A second connection to the file behind `db`; none for a store without a file.
std::optional<storage::Connection> second_connection(SharedState& shared) {
  const std::string path = shared.db->with([](storage::Connection& db) {
    const char* name = sqlite3_db_filename(db.handle(), "main");
    return std::string(name != nullptr ? name : "");
  });
  if (path.empty()) return std::nullopt;
  auto opened = storage::open_db_at(path);
  if (!opened) {
    core_log()->warn("open a second connection for message writes: {}", opened.error().full());
    return std::nullopt;
  }
  // A batch inserts into the message indexes at random places (ids are random): with SQLite's
  // default 2 MB its pages were spilled and read back within one transaction.
  if (auto sized = opened->exec("PRAGMA cache_size = -16384"); !sized) {
    core_log()->warn("size the message writer's cache: {}", sized.error().full());
  }
  opened->checkpoint_in_background();
  return std::move(*opened);
}

// What one batch leaves to do once its transaction has ended.
struct Outcome {
  std::vector<StoreResult> results;
  // Own messages go out whether or not they were kept.
  std::vector<net::NetCommand> sends;
  // Acknowledgements go out only for what was kept.
  std::vector<net::NetCommand> answers;
};

}  // namespace

StoreWriter::StoreWriter(SharedState shared, std::function<void()> results_ready)
    : shared_(std::move(shared)), results_ready_(std::move(results_ready)) {
  thread_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

template <class F>
decltype(auto) StoreWriter::with_db(F&& f) {
  if (own_db_) return own_db_->with(std::forward<F>(f));
  return shared_.db->with(std::forward<F>(f));
}

void StoreWriter::submit(StoreJob job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::size_t StoreWriter::backlog() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void StoreWriter::when_backlog_at_most(std::size_t limit, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (jobs_.size() > limit) {
      backlog_waiters_.emplace_back(limit, std::move(fn));
      return;
    }
  }
  fn();
}

void StoreWriter::stop_reporting() {
  std::lock_guard lock(mutex_);
  results_ready_ = nullptr;
}

void StoreWriter::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
}

std::vector<StoreResult> StoreWriter::take_results() {
  std::lock_guard lock(mutex_);
  return std::exchange(results_, {});
}

void StoreWriter::with_connection(const std::function<void(storage::Connection&)>& f) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  with_db(f);
}

void StoreWriter::run() {
  // Opened here, off the thread that made the writer; busy_ holds every job and wait until then.
  if (auto own = second_connection(shared_)) own_db_.emplace(std::move(*own));
  std::vector<StoreJob> batch;
  std::vector<std::function<void()>> room;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
      wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      busy_ = true;
      if (jobs_.size() <= kJobsPerBatch) {
        batch.swap(jobs_);
      } else {
        const auto end = jobs_.begin() + static_cast<std::ptrdiff_t>(kJobsPerBatch);
        batch.assign(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(end));
        jobs_.erase(jobs_.begin(), end);
      }
      std::erase_if(backlog_waiters_, [&](auto& waiter) {
        if (jobs_.size() > waiter.first) return false;
        room.push_back(std::move(waiter.second));
        return true;
      });
    }
    for (auto& fn : room) fn();
    room.clear();
    write_batch(batch);
    batch.clear();
  }
}

void StoreWriter::write_batch(std::vector<StoreJob>& jobs) {
  Outcome out;
  // Without the at-rest key or an own id the session is locked or signed out.
  const auto me = shared_.own_id();
  const auto open = shared_.open_chat->get();
  const bool in_transaction = with_db(begin_unless_open);
  // The key and the connection are locked per job, in that order, so the UI thread reading
  // its lists waits for one write at most.
  // False when the session is locked and nothing was written.
  auto sealed = [&](auto&& write) {
    return shared_.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
      if (!key || !me) return false;
      with_db([&](storage::Connection& db) { write(db, *key); });
      return true;
    });
  };

  auto own = [&](store_job::Own& job) {
    storage::StoredMessage m;
    m.id = -1;
    m.channel_id = job.peer;
    m.sender = me.value_or(EndpointId{});
    m.is_self = true;
    m.body = job.chat.body;
    m.ts = m.ts_received = job.chat.ts;
    m.msg_id = job.chat.msg_id;
    sealed([&](storage::Connection& db, const storage::AtRestKey& key) {
      // A savepoint: a message that fails leaves the others of the batch.
      auto tx = storage::Transaction::begin(db);
      const auto where = [&] { return records::endpoint_id_hex(job.peer); };
      if (!tx) {
        core_log()->warn("store outgoing message for {}: {}", where(), tx.error().full());
        return;
      }
      auto inserted = storage::insert_message(db, key, job.peer, *me, true, bytes_of(job.chat.body), job.chat.ts,
                                              job.chat.ts, job.chat.msg_id, false);
      if (!inserted) {
        core_log()->warn("store outgoing message for {}: {}", where(), inserted.error().full());
        return;
      }
      if (auto queued = storage::enqueue_outbox(db, key, job.chat.msg_id, job.peer, bytes_of(job.chat.body),
                                                job.chat.ts);
          !queued) {
        core_log()->warn("enqueue outbox for {}: {}", where(), queued.error().full());
        return;
      }
      if (auto committed = tx->commit(); !committed) {
        core_log()->warn("store outgoing message for {}: {}", where(), committed.error().full());
        return;
      }
      m.id = *inserted;
    });
    out.sends.push_back(net::cmd::Send{job.peer, net::PeerMessage(std::move(job.chat))});
    out.results.push_back(stored::Own{std::move(m)});
  };

  auto incoming = [&](store_job::Incoming& job) {
    const bool acknowledged = job.msg_id != 0;
    auto ack = [&] { out.answers.push_back(net::cmd::Send{job.from, net::msg::Ack{job.msg_id}}); };
    if (acknowledged) {
      auto known = with_db([&](storage::Connection& db) { return storage::has_incoming_message(db, job.from, job.msg_id); });
      if (known && *known) {
        ack();
        return;
      }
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
      if (!id) {
        core_log()->warn("store incoming message from {}: {}", records::endpoint_id_hex(job.from), id.error().full());
        return;
      }
      m.id = *id;
      if (open && *open == job.from) log_failure(storage::set_last_read(db, job.from), "mark the open chat read");
      auto sender = storage::get_friend(db, job.from);
      if (sender && *sender) result.sender = std::move(**sender);
    });
    // Not stored, not shown, not acknowledged: the sender keeps it queued and sends it again.
    if (m.id < 0) {
      if (!unlocked) {
        core_log()->warn(
            "incoming message NOT stored: at_rest_key or my_id missing — user will not see history "
            "when re-opening this chat");
      }
      return;
    }
    m.body = std::move(job.body);
    result.silent = job.silent;
    if (acknowledged) ack();
    out.results.push_back(std::move(result));
  };

  auto ack = [&](store_job::Ack& job) {
    // Only the sender's own acknowledgement counts: the message we sent to it, its outbox row.
    with_db([&](storage::Connection& db) {
      const auto what = std::to_string(job.msg_id);
      log_failure(storage::mark_delivered_to(db, job.from, job.msg_id), "mark message " + what + " delivered");
      log_failure(storage::take_outbox_entry_to(db, job.from, job.msg_id), "take message " + what + " from the outbox");
    });
    out.results.push_back(stored::Delivered{job.from, job.msg_id});
  };

  auto peer_delete = [&](store_job::PeerDelete& job) {
    if (job.msg_id == 0) return;
    auto removed = with_db(
        [&](storage::Connection& db) { return storage::delete_incoming_message_by_msg_id(db, job.from, job.msg_id); });
    if (removed && *removed > 0) out.results.push_back(stored::PeerDeleted{job.from, job.msg_id});
  };

  for (auto& job : jobs) std::visit(Overload{own, incoming, ack, peer_delete}, job);

  bool kept = true;
  if (in_transaction) {
    kept = with_db([](storage::Connection& db) { return commit_or_roll_back(db, "the batch of messages"); }).has_value();
  }
  for (auto& send : out.sends) shared_.send_net(std::move(send));
  if (!kept) {
    // What the batch stored is gone: own messages show unstored, the rest shows nothing and is
    // not acknowledged, so the peers send it again.
    core_log()->error("store a batch of {} messages: the commit failed", jobs.size());
    std::erase_if(out.results, [](StoreResult& r) {
      if (auto* own_message = std::get_if<stored::Own>(&r)) {
        own_message->message.id = -1;
        return false;
      }
      return true;
    });
    out.answers.clear();
  }
  for (auto& answer : out.answers) shared_.send_net(std::move(answer));
  if (out.results.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& r : out.results) results_.push_back(std::move(r));
  if (results_ready_) results_ready_();
}

}  // namespace talvex::app
