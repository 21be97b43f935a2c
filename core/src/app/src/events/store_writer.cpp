#include "talvex/app/events/store_writer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "message_writes.hpp"
#include "talvex/app/events/kept_jobs.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/second_connection.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/log.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/try.hpp"

namespace talvex::app {
namespace {

// A batch this long commits before the next is taken, so answers do not wait behind a backlog.
constexpr std::size_t kJobsPerBatch = 512;
// Friends' messages the store could not take are tried again this often; a try is one batch.
constexpr std::chrono::milliseconds kRetryFailedWrites{2000};

auto core_log() { return log::get("talvex_core"); }

// A second connection to the file behind `db`; none for a store without a file.
std::optional<storage::Connection> writer_connection(SharedState& shared) {
  auto opened = second_connection(shared, "message writes");
  if (!opened) return std::nullopt;
  // A batch inserts into the message indexes at random places (ids are random): with SQLite's
  // default 2 MB its pages were spilled and read back within one transaction.
  if (auto sized = opened->exec("PRAGMA cache_size = -16384"); !sized) {
    core_log()->warn("size the message writer's cache: {}", sized.error().full());
  }
  opened->checkpoint_in_background(storage::Writer::steady);
  return std::move(*opened);
}

// The store's file; none for a store without one.
std::optional<std::filesystem::path> file_of(storage::Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::filesystem::path(file);
}

// Of the file's room, friends' records take at most this share: the rest is the user's.
constexpr std::size_t kFriendsShareOfKept = 4;

std::size_t kept_in(const std::vector<QueuedJob>& jobs) {
  return static_cast<std::size_t>(
      std::count_if(jobs.begin(), jobs.end(), [](const QueuedJob& q) { return q.kept.has_value(); }));
}

// Deletes with a message id, which a resend may have read.
const store_job::Delete* delete_of(const StoreJob& job) {
  const auto* d = std::get_if<store_job::Delete>(&job);
  return d && d->msg_id != 0 ? d : nullptr;
}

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
  // Listed before the writer can take it: a row read once it is written shows the store's.
  shown_->add(job);
  if (const auto* d = delete_of(job)) {
    std::lock_guard lock(sends_mutex_);
    unwritten_deletes_.emplace(d->peer, d->msg_id);
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(QueuedJob{std::move(job)});
  }
  wake_.notify_one();
}

void StoreWriter::ask_to_delete(const EndpointId& peer, std::uint64_t msg_id) {
  std::lock_guard lock(sends_mutex_);
  shared_.send_net(net::cmd::Send{peer, net::PeerMessage(net::msg::DeleteMessage{msg_id})});
}

std::size_t StoreWriter::backlog() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::size_t StoreWriter::results_waiting() {
  std::lock_guard lock(mutex_);
  return results_.size();
}

std::size_t StoreWriter::share_waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.share_bytes();
}

std::size_t StoreWriter::share_waiting(const EndpointId& peer) {
  std::lock_guard lock(mutex_);
  return waiting_.share_bytes(peer);
}

std::size_t StoreWriter::waiting_of(const EndpointId& peer) {
  std::lock_guard lock(mutex_);
  return waiting_.jobs_of(peer);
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
  idle_.wait(lock, [&] { return jobs_.empty() && !busy_ && !replay_asked_; });
}

void StoreWriter::apply_kept_changes() {
  {
    std::lock_guard lock(mutex_);
    replay_asked_ = true;
  }
  wake_.notify_one();
  wait_idle();
}

std::vector<StoreResult> StoreWriter::take_results() {
  std::lock_guard lock(mutex_);
  return std::exchange(results_, {});
}

void StoreWriter::with_connection(const std::function<void(storage::Connection&)>& f) {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return jobs_.empty() && !busy_ && !replay_asked_; });
  with_db(f);
}

void StoreWriter::after_resend_read(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_resend_read_ = std::move(hook);
}

void StoreWriter::use_floor(const DiskFloorSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    floor_settings_ = settings;
  }
  wake_.notify_one();
}

void StoreWriter::check_floor() {
  std::optional<DiskFloorSettings> settings;
  {
    std::lock_guard lock(mutex_);
    settings = std::exchange(floor_settings_, std::nullopt);
  }
  if (!floor_) return;
  if (settings) floor_->use(*settings);
  // A flood whose checkpoints fell behind leaves the store's log long, and its length stays on
  // the disk when the log starts again: room that only the store's own log holds.
  const auto crossed = floor_->check([&] { own_db_->with([](storage::Connection& db) { db.give_back_log(); }); });
  if (crossed == DiskFloor::Crossed::no) return;
  std::lock_guard lock(mutex_);
  if (crossed == DiskFloor::Crossed::below) {
    results_.push_back(stored::RoomLow{});
  } else {
    results_.push_back(stored::RoomBack{});
  }
  if (results_ready_) results_ready_();
}

void StoreWriter::run() {
  // Opened here, off the thread that made the writer; busy_ holds every job and wait until then.
  if (auto own = writer_connection(shared_)) own_db_.emplace(std::move(*own));
  if (own_db_) {
    if (auto file = own_db_->with(file_of)) floor_.emplace(file->parent_path(), room_);
    open_pending_file();
  }
  check_floor();
  std::vector<QueuedJob> batch;
  std::vector<std::function<void()>> room;
  for (;;) {
    replay_kept();
    // What comes to wait is sealed under it for the pending file: a copy for this turn alone.
    std::optional<storage::AtRestKey> key;
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      const auto now = std::chrono::steady_clock::now();
      // The room stays closed for the try: it opens once a batch commits.
      const bool retry = failing_ && now >= retry_at_;
      if (retry) failing_ = false;
      // The last try and what came after it are written, or were dropped: the failure is over.
      if (!failing_ && jobs_.empty() && (!retry || waiting_.empty())) room_->open(net::StoreRoom::failed_writes);
      // Room again, or another try: what waited goes first.
      if (!waiting_.empty() && (retry || room_->is_open())) {
        auto waited = waiting_.take_all();
        jobs_.insert(jobs_.begin(), std::make_move_iterator(waited.begin()), std::make_move_iterator(waited.end()));
      }
      if (jobs_.empty()) idle_.notify_all();
      const auto ready = [&] { return stop_ || !jobs_.empty() || floor_settings_.has_value() || replay_asked_; };
      // Only under the floor or after a failed write: room may come back without any write here.
      std::optional<std::chrono::steady_clock::duration> timeout;
      if (floor_ && floor_->below()) timeout = floor_->recheck();
      if (failing_ && (!timeout || retry_at_ - now < *timeout)) timeout = retry_at_ - now;
      if (timeout) {
        wake_.wait_for(lock, *timeout, ready);
      } else {
        wake_.wait(lock, ready);
      }
      // Copied outside the lock, which whoever holds the key may be waiting for.
      if (pending_) {
        lock.unlock();
        key = shared_.at_rest_key->get();
        lock.lock();
      }
      // What the earlier run kept goes ahead of anything that came meanwhile.
      if (replay_asked_) continue;
      if (stop_ && jobs_.empty()) {
        if (last_try_) {
          log_left_at_stop();
          return;
        }
        // Written now, or at the next start from the pending file; the friends' texts wait at
        // their senders.
        last_try_ = true;
        failing_ = false;
        jobs_ = waiting_.take_kept();
        if (jobs_.empty()) return;
      }
      if (jobs_.empty()) {
        lock.unlock();
        check_floor();
        continue;
      }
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
      set_aside_waiting(batch, key);
      report_kept();
    }
    sync_kept();
    for (auto& fn : room) fn();
    room.clear();
    const bool friends = std::any_of(batch.begin(), batch.end(), [](const QueuedJob& queued) {
      return std::holds_alternative<store_job::Incoming>(queued.job);
    });
    auto written = batch.empty() ? BatchOutcome{} : write_batch(batch);
    const bool failed = !written.retry.empty();
    if (failed) {
      {
        std::lock_guard lock(mutex_);
        std::vector<StoreJob> dropped;
        std::erase_if(written.retry, [&](QueuedJob& queued) {
          if (keep(queued, key)) return false;
          dropped.push_back(std::move(queued.job));
          return true;
        });
        // Ahead of what waits: it came after these.
        waiting_.ahead(std::move(written.retry));
        // Met when their batch was taken: what they did to what waits is undone.
        for (const auto& job : dropped) waiting_.dropped(job);
        failing_ = true;
        room_->close(net::StoreRoom::failed_writes);
        retry_at_ = std::chrono::steady_clock::now() + kRetryFailedWrites;
      }
      sync_kept();
    }
    if (!batch.empty()) {
      report_writes(failed, written.refused);
      std::lock_guard lock(mutex_);
      report_kept();
    }
    const bool wrote = !batch.empty() && !written.refused;
    batch.clear();
    if (wrote) {
      save_asks();
      clear_kept_when_written();
    }
    if (friends || (floor_ && floor_->below())) check_floor();
  }
}

void StoreWriter::set_aside_waiting(std::vector<QueuedJob>& batch, const std::optional<storage::AtRestKey>& key) {
  std::vector<QueuedJob> now;
  now.reserve(batch.size());
  // Closed for a failed write only, the room is shut to the sessions while a try is written.
  const bool floor = room_->closed_for(net::StoreRoom::disk_floor);
  for (auto& queued : batch) {
    const bool waits = waits_before_write(queued.job, floor, failing_);
    // A change shown as made that nothing keeps goes before it changes what waits.
    if (waits && wait_rule(queued.job).shown_before_written && !keep(queued, key)) continue;
    if (!waiting_.meet(queued.job)) continue;
    if (waits) {
      keep(queued, key);
      waiting_.hold(std::move(queued));
      continue;
    }
    now.push_back(std::move(queued));
  }
  batch.swap(now);
}

void StoreWriter::open_pending_file() {
  own_db_->with([&](storage::Connection& db) {
    // A store only read is never written, nor anything beside it.
    if (sqlite3_db_readonly(db.handle(), "main") != 0) return;
    if (const auto file = file_of(db)) {
      pending_.emplace(storage::PendingChanges::open(db, *file, storage::runtime_folder()));
    }
  });
  if (pending_) left_by_earlier_run_ = pending_->records();
}

bool StoreWriter::keep(QueuedJob& queued, const std::optional<storage::AtRestKey>& key) {
  const auto rule = wait_rule(queued.job);
  if (queued.kept || rule.keeper != WaitRule::Keeper::file) return true;
  // A store without a file has nothing beside it that outlives the program.
  if (!own_db_) return true;
  if (pending_ && key) {
    if (auto record = seal_kept_job(*key, queued.job)) {
      const std::size_t bytes = record->size() + storage::kPendingRecordOverhead;
      // A friend deleting thousands of messages leaves the user's changes their room.
      const bool within_share = !rule.from_peer || friends_bytes_ + bytes <= pending_->room() / kFriendsShareOfKept;
      if (within_share) {
        if (auto spot = pending_->append(*record)) {
          queued.kept = *spot;
          sync_due_ = true;
          if (rule.from_peer) friends_bytes_ += bytes;
          return true;
        } else {
          log::limited(core_log(), spdlog::level::err, "keep a change that waits", "", "keep a change that waits: {}",
                       spot.error().full());
        }
      }
    }
  }
  if (rule.from_peer) {
    const auto who = records::endpoint_id_hex(rule.peer);
    log::limited(core_log(), spdlog::level::warn, "a friend's delete waits in memory only", who,
                 "a delete from {} waits in memory only: the file of pending changes holds no more of friends'", who);
    return true;
  }
  // Named as the store holds it: the row the window goes back to.
  auto stored = with_db([&](storage::Connection& db) { return storage::get_friend(db, rule.peer); });
  std::optional<std::string> name;
  if (stored && *stored) name = display_name_or_fallback((*stored)->name, (*stored)->username);
  // Settled first: the rows the UI reads again for it show the store's.
  if (rule.shown_before_written) shown_->settle(queued.job);
  results_.push_back(stored::NotKept{queued.job, rule.peer, std::move(name)});
  if (results_ready_) results_ready_();
  if (!rule.shown_before_written) return true;
  const auto who = records::endpoint_id_hex(rule.peer);
  log::limited(core_log(), spdlog::level::warn, "a change shown as made is dropped", who,
               "a change for {} is dropped: writes fail and neither file of pending changes can keep it", who);
  return false;
}

void StoreWriter::report_kept() {
  const bool kept = !waiting_.holds_unkept_change();
  if (kept == kept_reported_) return;
  kept_reported_ = kept;
  results_.push_back(stored::ChangesKept{kept});
  if (results_ready_) results_ready_();
}

void StoreWriter::sync_kept() {
  if (!std::exchange(sync_due_, false)) return;
  if (auto synced = pending_->sync(); !synced) core_log()->error("keep the changes that wait: {}", synced.error().full());
}

void StoreWriter::clear_kept_when_written() {
  if (!pending_ || pending_->records() == 0 || left_by_earlier_run_ > 0) return;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.holds_kept() || kept_in(jobs_) > 0) return;
  }
  // The records may hold asks still to make: they go once the store holds those.
  if (unsaved_asks()) return;
  if (auto cleared = own_db_->with([&](storage::Connection& db) { return pending_->clear(db); }); !cleared) {
    core_log()->warn("clear the pending changes, written now: {}", cleared.error().full());
    return;
  }
  friends_bytes_ = 0;
}

void StoreWriter::load_asks() {
  if (!own_db_) return;
  auto stored = own_db_->with(load_delete_asks);
  if (!stored) {
    core_log()->error("read the deletes for everyone still to ask: {}", stored.error().full());
    return;
  }
  std::size_t added = 0;
  {
    std::lock_guard lock(sends_mutex_);
    for (const auto& [peer, ids] : *stored) {
      for (const auto id : ids) added += ask_at_hello_[peer].insert(id).second ? 1 : 0;
    }
  }
  asks_in_store_ = std::move(*stored);
  if (added > 0) core_log()->info("{} delete(s) for everyone still to ask: each friend is asked at its next hello", added);
}

std::optional<DeleteAsks> StoreWriter::unsaved_asks() {
  if (!own_db_) return std::nullopt;
  std::lock_guard lock(sends_mutex_);
  if (ask_at_hello_ == asks_in_store_) return std::nullopt;
  return ask_at_hello_;
}

void StoreWriter::save_asks() {
  const auto asks = unsaved_asks();
  if (!asks) return;
  // On the disk before the records that held them go.
  const auto saved = own_db_->with([&](storage::Connection& db) {
    log_failure_limited(db.exec("PRAGMA synchronous = FULL"), "write the kept changes durably", "");
    auto done = save_delete_asks(db, *asks);
    log_failure_limited(db.exec("PRAGMA synchronous = NORMAL"), "write the kept changes durably", "");
    return done;
  });
  if (!saved) {
    log::limited(core_log(), spdlog::level::warn, "keep the deletes for everyone still to ask", "",
                 "keep the deletes for everyone still to ask: {}", saved.error().full());
    return;
  }
  asks_in_store_ = *asks;
}

void StoreWriter::replay_kept() {
  {
    std::lock_guard lock(mutex_);
    if (!replay_asked_) return;
    replay_asked_ = false;
    busy_ = true;
  }
  load_asks();
  if (left_by_earlier_run_ == 0) return;
  const auto key = shared_.at_rest_key->get();
  if (!key) return;
  // What the store holds already (a kill before the clearing, a clearing refused) is not written
  // again, nor asked: the commit that took a delete took its ask too, which was made or dropped
  // if the store no longer holds it.
  auto records = pending_->opened_records();
  if (!records) {
    core_log()->error("read the changes kept while writes failed: {}", records.error().full());
    return;
  }
  std::vector<QueuedJob> kept;
  std::size_t unread = 0;
  std::size_t to_ask = 0;
  {
    std::lock_guard lock(sends_mutex_);
    for (auto& record : *records) {
      auto job = open_kept_job(*key, record.bytes);
      if (!job) {
        ++unread;
        continue;
      }
      if (const auto* d = delete_of(*job); d && !record.held) {
        unwritten_deletes_.emplace(d->peer, d->msg_id);
        if (d->ask_later && ask_at_hello_[d->peer].insert(d->msg_id).second) ++to_ask;
      } else if (const auto* removed = std::get_if<store_job::Remove>(&*job); removed && record.held) {
        // Written, as it will not be again: a friend removed is asked nothing more.
        ask_at_hello_.erase(removed->peer);
      }
      if (record.held) continue;
      shown_->add(*job);
      kept.push_back(QueuedJob{std::move(*job), record.spot});
    }
  }
  left_by_earlier_run_ = 0;
  core_log()->info("{} change(s) kept from an earlier run while writes failed go to the store now", kept.size());
  if (unread > 0) core_log()->warn("{} kept change(s) could not be read (another key, or a newer build's); dropped", unread);
  if (to_ask > 0) core_log()->info("{} kept delete(s) for everyone: each friend is asked at its next hello", to_ask);
  std::lock_guard lock(mutex_);
  // Older than all that came since, which they go ahead of.
  waiting_.ahead(std::move(kept));
  auto waited = waiting_.take_all();
  jobs_.insert(jobs_.begin(), std::make_move_iterator(waited.begin()), std::make_move_iterator(waited.end()));
}

void StoreWriter::report_writes(bool waiting, bool refused) {
  std::lock_guard lock(mutex_);
  // A write of the user's own may succeed while friends' messages still wait for their try; one
  // of the user's that fails alone is told as "Not sent".
  const bool failing = waiting || (failure_reported_ && (refused || failing_));
  if (failing == failure_reported_) return;
  failure_reported_ = failing;
  if (failing) {
    results_.push_back(stored::WritesFailing{});
  } else {
    results_.push_back(stored::WritesBack{});
  }
  if (results_ready_) results_ready_();
}

void StoreWriter::log_left_at_stop() {
  const auto left = waiting_.take_kept();
  const auto kept = kept_in(left);
  if (kept > 0) {
    core_log()->warn("{} change(s) could not be stored before the store closed; kept, they are written at the next unlock",
                     kept);
  }
  if (left.size() > kept) {
    core_log()->error("{} of the user's changes could not be stored before the store closed, nor kept: lost",
                      left.size() - kept);
  }
}

StoreWriter::BatchOutcome StoreWriter::write_batch(std::vector<QueuedJob>& batch) {
  std::function<void()> after_resend_read;
  {
    std::lock_guard lock(mutex_);
    after_resend_read = after_resend_read_;
  }
  std::vector<StoreJob> jobs;
  jobs.reserve(batch.size());
  for (auto& queued : batch) jobs.push_back(std::move(queued.job));
  auto& db = own_db_ ? *own_db_ : *shared_.db;
  const auto asks = unsaved_asks();
  // Once written, the kept records go: their writes, and the asks they held, are to survive a
  // power cut first.
  const bool durable = own_db_ && (kept_in(batch) > 0 || asks);
  if (durable) log_failure_limited(db.with([](storage::Connection& c) { return c.exec("PRAGMA synchronous = FULL"); }),
                                   "write the kept changes durably", "");
  // The store notes with them which of the kept records it holds, so that none of them is
  // written again over a later change should the files outlive this commit.
  std::vector<storage::PendingMark> marks;
  if (durable && pending_) {
    std::vector<storage::PendingSpot> spots;
    for (const auto& queued : batch) {
      if (queued.kept) spots.push_back(*queued.kept);
    }
    marks = pending_->marks_with(spots);
  }
  std::function<Result<void>(storage::Connection&)> note;
  if (!marks.empty() || asks) {
    note = [&](storage::Connection& c) -> Result<void> {
      TALVEX_CHECK(storage::save_pending_marks(c, marks));
      // With the deletes that held them: none is written without its ask.
      if (!asks) return {};
      return save_delete_asks(c, *asks);
    };
  }
  auto written = write_message_batch(shared_, db, jobs, after_resend_read, note);
  if (written.noted) {
    if (pending_) pending_->taken(marks);
    if (asks) asks_in_store_ = *asks;
  }
  if (durable) log_failure_limited(db.with([](storage::Connection& c) { return c.exec("PRAGMA synchronous = NORMAL"); }),
                                   "write the kept changes durably", "");
  {
    std::lock_guard lock(sends_mutex_);
    send_out(written.sends);
    // Written: what a resend reads from now on no longer holds them.
    std::vector<bool> waits(jobs.size(), false);
    for (const std::size_t i : written.waiting) waits[i] = true;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (waits[i]) continue;
      // Written, or given up: the rows read after this show what the store holds.
      shown_->settle(jobs[i]);
      // A friend removed is asked nothing more.
      if (const auto* removed = std::get_if<store_job::Remove>(&jobs[i])) ask_at_hello_.erase(removed->peer);
      const auto* d = delete_of(jobs[i]);
      if (!d) continue;
      if (auto it = unwritten_deletes_.find({d->peer, d->msg_id}); it != unwritten_deletes_.end()) {
        unwritten_deletes_.erase(it);
      }
    }
  }
  if (!written.results.empty()) {
    std::lock_guard lock(mutex_);
    for (auto& r : written.results) results_.push_back(std::move(r));
    if (results_ready_) results_ready_();
  }
  BatchOutcome out;
  out.refused = written.failed;
  for (const std::size_t i : written.waiting) out.retry.push_back(QueuedJob{std::move(jobs[i]), batch[i].kept});
  return out;
}

void StoreWriter::send_out(std::vector<net::NetCommand>& sends) {
  for (auto& send : sends) {
    if (const auto* s = std::get_if<net::cmd::Send>(&send)) {
      const auto* chat = std::get_if<net::msg::Chat>(&s->msg);
      // The peer is asked to delete it, or it was withdrawn: it goes no more.
      if (chat && unwritten_deletes_.count({s->to, chat->msg_id}) > 0) continue;
    } else if (const auto* done = std::get_if<net::cmd::ResendDone>(&send)) {
      if (auto it = ask_at_hello_.find(done->id); it != ask_at_hello_.end()) {
        for (const auto msg_id : it->second) {
          shared_.send_net(net::cmd::Send{done->id, net::PeerMessage(net::msg::DeleteMessage{msg_id})});
        }
        core_log()->info("asked {} to delete {} message(s) deleted for everyone in an earlier run",
                         records::endpoint_id_hex(done->id), it->second.size());
        ask_at_hello_.erase(it);
      }
    }
    shared_.send_net(std::move(send));
  }
}

}  // namespace talvex::app
