#include "talvex/app/events/waiting_jobs.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "talvex/overload.hpp"

namespace talvex::app {

WaitRule wait_rule(const StoreJob& job) {
  using Effect = WaitRule::Effect;
  return std::visit(
      Overload{
          // Shown as not sent when its batch fails; the user sends it again.
          [](const store_job::Own& j) { return WaitRule{false, false, Effect::none, j.peer}; },
          [](const store_job::Incoming& j) { return WaitRule{true, true, Effect::none, j.from}; },
          [](const store_job::Ack& j) { return WaitRule{true, true, Effect::none, j.from}; },
          // A friend's delete of a text still waiting: it is never stored, as if it had been.
          [](const store_job::PeerDelete& j) {
            return WaitRule{true, true, j.msg_id != 0 ? Effect::drop_text : Effect::none, j.from, j.msg_id};
          },
          // Its session's next hello asks again; what the outbox holds stays there meanwhile.
          [](const store_job::Resend& j) { return WaitRule{false, false, Effect::none, j.peer}; },
          [](const store_job::Rename& j) { return WaitRule{true, false, Effect::befriend, j.peer}; },
          [](const store_job::Accept& j) { return WaitRule{true, false, Effect::befriend, j.peer}; },
          [](const store_job::Request& j) { return WaitRule{true, false, Effect::none, j.from}; },
          // Drops a request only; a friend's row and texts are not the request's.
          [](const store_job::Reject& j) { return WaitRule{true, false, Effect::none, j.peer}; },
          // The history goes with the friend: nothing of it that waits is stored later.
          [](const store_job::Remove& j) { return WaitRule{true, false, Effect::remove_peer, j.peer}; },
          [](const store_job::Draft& j) { return WaitRule{true, false, Effect::none, j.peer}; },
          [](const store_job::Add& j) { return WaitRule{true, false, Effect::befriend, j.peer}; },
          // Of a message shown, so stored: none that waits.
          [](const store_job::Delete& j) { return WaitRule{true, false, Effect::none, j.peer}; },
          [](const store_job::MarkRead& j) { return WaitRule{true, false, Effect::none, j.peer}; },
          // Nothing to try again: it writes nothing.
          [](const store_job::SignOut&) { return WaitRule{false, false, Effect::drop_friends}; },
      },
      job);
}

bool held_for_room(const StoreJob& job) {
  const auto* text = std::get_if<store_job::Incoming>(&job);
  return text && text->credit && text->credit->held();
}

namespace {

std::size_t share_of(const StoreJob& job) {
  const auto* text = std::get_if<store_job::Incoming>(&job);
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
      std::erase_if(line_, [&](const StoreJob& w) {
        const auto* text = std::get_if<store_job::Incoming>(&w);
        return text && text->from == rule.peer && text->msg_id == rule.msg_id;
      });
      break;
    case WaitRule::Effect::remove_peer:
      std::erase_if(line_, [&](const StoreJob& w) {
        const auto r = wait_rule(w);
        return r.from_peer && r.peer == rule.peer;
      });
      removed_.insert(rule.peer);
      break;
    case WaitRule::Effect::befriend:
      removed_.erase(rule.peer);
      break;
    case WaitRule::Effect::drop_friends:
      std::erase_if(line_, [](const StoreJob& w) { return wait_rule(w).from_peer; });
      break;
  }
  return true;
}

void WaitingJobs::hold(StoreJob job) { line_.push_back(std::move(job)); }

void WaitingJobs::failed(std::vector<StoreJob> jobs) {
  line_.insert(line_.begin(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
}

std::vector<StoreJob> WaitingJobs::take_all() {
  std::vector<StoreJob> out(std::make_move_iterator(line_.begin()), std::make_move_iterator(line_.end()));
  line_.clear();
  return out;
}

std::vector<StoreJob> WaitingJobs::take_users() {
  std::vector<StoreJob> out;
  std::deque<StoreJob> friends;
  for (auto& job : line_) {
    if (wait_rule(job).from_peer) {
      friends.push_back(std::move(job));
    } else {
      out.push_back(std::move(job));
    }
  }
  line_.swap(friends);
  return out;
}

std::size_t WaitingJobs::share_bytes() const {
  std::size_t bytes = 0;
  for (const auto& job : line_) bytes += share_of(job);
  return bytes;
}

std::size_t WaitingJobs::share_bytes(const EndpointId& peer) const {
  std::size_t bytes = 0;
  for (const auto& job : line_) {
    if (wait_rule(job).peer == peer) bytes += share_of(job);
  }
  return bytes;
}

std::size_t WaitingJobs::jobs_of(const EndpointId& peer) const {
  return static_cast<std::size_t>(
      std::count_if(line_.begin(), line_.end(), [&](const StoreJob& job) { return wait_rule(job).peer == peer; }));
}

}  // namespace talvex::app
