#include "talvex/app/events/waiting_jobs.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "talvex/overload.hpp"

namespace talvex::app {

WaitRule wait_rule(const StoreJob& job) {
  using Effect = WaitRule::Effect;
  using Keeper = WaitRule::Keeper;
  return std::visit(
      Overload{
          // Shown as not sent when its batch fails; the user sends it again.
          [](const store_job::Own& j) { return WaitRule{Keeper::nobody, false, Effect::none, j.peer}; },
          // Not acknowledged until stored: the sender sends it again.
          [](const store_job::Incoming& j) { return WaitRule{Keeper::sender, true, Effect::none, j.from}; },
          // The message stays in the outbox and is sent again; the friend acknowledges it again.
          [](const store_job::Ack& j) { return WaitRule{Keeper::sender, true, Effect::none, j.from}; },
          // Sent once and never acknowledged. A friend's delete of a text still waiting: it is
          // never stored, as if it had been.
          [](const store_job::PeerDelete& j) {
            if (j.msg_id == 0) return WaitRule{Keeper::nobody, true, Effect::none, j.from};
            return WaitRule{Keeper::file, true, Effect::drop_text, j.from, j.msg_id};
          },
          // Its session's next hello asks again; what the outbox holds stays there meanwhile.
          [](const store_job::Resend& j) { return WaitRule{Keeper::nobody, false, Effect::none, j.peer}; },
          [](const store_job::Rename& j) { return WaitRule{Keeper::file, false, Effect::befriend, j.peer, 0, true}; },
          [](const store_job::Accept& j) { return WaitRule{Keeper::file, false, Effect::befriend, j.peer}; },
          // The stranger's program says hello again, and asks with it.
          [](const store_job::Request& j) { return WaitRule{Keeper::sender, false, Effect::none, j.from}; },
          // Drops a request only; a friend's row and texts are not the request's.
          [](const store_job::Reject& j) { return WaitRule{Keeper::file, false, Effect::none, j.peer}; },
          // The history goes with the friend: nothing of it that waits is stored later.
          [](const store_job::Remove& j) { return WaitRule{Keeper::file, false, Effect::remove_peer, j.peer, 0, true}; },
          [](const store_job::Draft& j) { return WaitRule{Keeper::file, false, Effect::none, j.peer}; },
          [](const store_job::Add& j) { return WaitRule{Keeper::file, false, Effect::befriend, j.peer}; },
          // Of a message shown, so stored: none that waits.
          [](const store_job::Delete& j) { return WaitRule{Keeper::file, false, Effect::none, j.peer}; },
          [](const store_job::MarkRead& j) { return WaitRule{Keeper::file, false, Effect::none, j.peer, 0, true}; },
          // Nothing to try again: it writes nothing.
          [](const store_job::SignOut&) { return WaitRule{Keeper::nobody, false, Effect::drop_resent}; },
      },
      job);
}

bool held_for_room(const StoreJob& job) {
  const auto* text = std::get_if<store_job::Incoming>(&job);
  return text && text->credit && text->credit->held();
}

// No try between two tries: each would fail as the last did. What may not wait is tried.
bool waits_before_write(const StoreJob& job, bool floor, bool failing) {
  return (failing && wait_rule(job).may_wait()) || (floor && held_for_room(job));
}

bool waits_after_failure(const StoreJob& job) { return wait_rule(job).may_wait(); }

namespace {

std::size_t share_of(const QueuedJob& queued) {
  const auto* text = std::get_if<store_job::Incoming>(&queued.job);
  return text && text->credit ? text->credit->held_bytes() : 0;
}

}  // namespace

bool WaitingJobs::meet(const StoreJob& job) {
  const auto rule = wait_rule(job);
  if (rule.from_peer && removed_.count(rule.peer)) return false;
  switch (rule.effect) {
    case WaitRule::Effect::none:
      break;
    case WaitRule::Effect::drop_text:
      std::erase_if(line_, [&](const QueuedJob& w) {
        const auto* text = std::get_if<store_job::Incoming>(&w.job);
        return text && text->from == rule.peer && text->msg_id == rule.msg_id;
      });
      break;
    case WaitRule::Effect::remove_peer:
      std::erase_if(line_, [&](const QueuedJob& w) {
        const auto r = wait_rule(w.job);
        return r.from_peer && r.peer == rule.peer;
      });
      removed_.insert(rule.peer);
      break;
    case WaitRule::Effect::befriend:
      removed_.erase(rule.peer);
      break;
    case WaitRule::Effect::drop_resent:
      std::erase_if(line_, [](const QueuedJob& w) { return wait_rule(w.job).keeper == WaitRule::Keeper::sender; });
      break;
  }
  return true;
}

void WaitingJobs::hold(QueuedJob job) { line_.push_back(std::move(job)); }

void WaitingJobs::dropped(const StoreJob& job) {
  const auto rule = wait_rule(job);
  if (rule.effect != WaitRule::Effect::remove_peer && rule.effect != WaitRule::Effect::befriend) return;
  for (auto it = line_.rbegin(); it != line_.rend(); ++it) {
    const auto r = wait_rule(it->job);
    if (r.peer != rule.peer || r.from_peer) continue;
    if (r.effect == WaitRule::Effect::remove_peer) {
      removed_.insert(rule.peer);
      return;
    }
    if (r.effect == WaitRule::Effect::befriend) break;
  }
  // None waits: the store's friend row, or its absence, stands.
  removed_.erase(rule.peer);
}

void WaitingJobs::ahead(std::vector<QueuedJob> jobs) {
  line_.insert(line_.begin(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
}

std::vector<QueuedJob> WaitingJobs::take_all() {
  std::vector<QueuedJob> out(std::make_move_iterator(line_.begin()), std::make_move_iterator(line_.end()));
  line_.clear();
  return out;
}

std::vector<QueuedJob> WaitingJobs::take_kept() {
  std::vector<QueuedJob> out;
  std::deque<QueuedJob> rest;
  for (auto& queued : line_) {
    if (wait_rule(queued.job).keeper == WaitRule::Keeper::file) {
      out.push_back(std::move(queued));
    } else {
      rest.push_back(std::move(queued));
    }
  }
  line_.swap(rest);
  return out;
}

bool WaitingJobs::holds_kept() const {
  return std::any_of(line_.begin(), line_.end(), [](const QueuedJob& queued) { return queued.kept.has_value(); });
}

bool WaitingJobs::holds_unkept_change() const {
  return std::any_of(line_.begin(), line_.end(), [](const QueuedJob& queued) {
    if (queued.kept) return false;
    const auto rule = wait_rule(queued.job);
    return rule.keeper == WaitRule::Keeper::file && !rule.from_peer;
  });
}

std::size_t WaitingJobs::share_bytes() const {
  std::size_t bytes = 0;
  for (const auto& job : line_) bytes += share_of(job);
  return bytes;
}

std::size_t WaitingJobs::share_bytes(const EndpointId& peer) const {
  std::size_t bytes = 0;
  for (const auto& job : line_) {
    if (wait_rule(job.job).peer == peer) bytes += share_of(job);
  }
  return bytes;
}

std::size_t WaitingJobs::jobs_of(const EndpointId& peer) const {
  return static_cast<std::size_t>(
      std::count_if(line_.begin(), line_.end(), [&](const QueuedJob& job) { return wait_rule(job.job).peer == peer; }));
}

}  // namespace talvex::app
