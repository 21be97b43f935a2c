#include "talvex/app/events/store_writer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "message_writes.hpp"
#include "talvex/app/events/second_connection.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/db.hpp"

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

// The folder of the store's file, whose disk the floor watches.
std::optional<std::filesystem::path> folder_of(storage::Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::filesystem::path(file).parent_path();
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
    if (auto folder = own_db_->with(folder_of)) floor_.emplace(std::move(*folder), room_);
  }
  check_floor();
  std::vector<StoreJob> batch;
  std::vector<std::function<void()>> room;
  for (;;) {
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
      const auto ready = [&] { return stop_ || !jobs_.empty() || floor_settings_.has_value(); };
      // Only under the floor or after a failed write: room may come back without any write here.
      std::optional<std::chrono::steady_clock::duration> timeout;
      if (floor_ && floor_->below()) timeout = floor_->recheck();
      if (failing_ && (!timeout || retry_at_ - now < *timeout)) timeout = retry_at_ - now;
      if (timeout) {
        wake_.wait_for(lock, *timeout, ready);
      } else {
        wake_.wait(lock, ready);
      }
      if (stop_ && jobs_.empty()) {
        if (last_try_) {
          log_lost_at_stop();
          return;
        }
        // Written now or never: the friends' wait at their senders, the user's have no one else.
        last_try_ = true;
        failing_ = false;
        jobs_ = waiting_.take_users();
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
      set_aside_waiting(batch);
    }
    for (auto& fn : room) fn();
    room.clear();
    auto written = batch.empty() ? BatchOutcome{} : write_batch(batch);
    const bool failed = !written.retry.empty();
    if (failed) {
      std::lock_guard lock(mutex_);
      // Ahead of what waits: it came after these.
      waiting_.failed(std::move(written.retry));
      failing_ = true;
      room_->close(net::StoreRoom::failed_writes);
      retry_at_ = std::chrono::steady_clock::now() + kRetryFailedWrites;
    }
    if (!batch.empty()) report_writes(failed, written.refused);
    const bool friends = std::any_of(batch.begin(), batch.end(), [](const StoreJob& job) {
      return std::holds_alternative<store_job::Incoming>(job);
    });
    batch.clear();
    if (friends || (floor_ && floor_->below())) check_floor();
  }
}

void StoreWriter::set_aside_waiting(std::vector<StoreJob>& batch) {
  std::vector<StoreJob> now;
  now.reserve(batch.size());
  // Closed for a failed write only, the room is shut to the sessions while a try is written.
  const bool floor = room_->closed_for(net::StoreRoom::disk_floor);
  for (auto& job : batch) {
    if (!waiting_.meet(job)) continue;
    // No try between two tries: each would fail as the last did. What may not wait is tried.
    if ((failing_ && wait_rule(job).may_wait) || (floor && held_for_room(job))) {
      waiting_.hold(std::move(job));
      continue;
    }
    now.push_back(std::move(job));
  }
  batch.swap(now);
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

void StoreWriter::log_lost_at_stop() {
  const auto lost = waiting_.take_users().size();
  if (lost > 0) core_log()->error("{} of the user's changes could not be stored before the store closed", lost);
}

StoreWriter::BatchOutcome StoreWriter::write_batch(std::vector<StoreJob>& jobs) {
  std::function<void()> after_resend_read;
  {
    std::lock_guard lock(mutex_);
    after_resend_read = after_resend_read_;
  }
  auto written = write_message_batch(shared_, own_db_ ? *own_db_ : *shared_.db, jobs, after_resend_read);
  for (auto& send : written.sends) shared_.send_net(std::move(send));
  if (!written.results.empty()) {
    std::lock_guard lock(mutex_);
    for (auto& r : written.results) results_.push_back(std::move(r));
    if (results_ready_) results_ready_();
  }
  return {std::move(written.retry), written.refused};
}

}  // namespace talvex::app
