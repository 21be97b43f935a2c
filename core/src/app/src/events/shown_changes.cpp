/*
 * Keeps the user's changes that the window shows before the store holds them, so that what is read
 * meanwhile can be corrected. A change enters through add and leaves through settle, which must be
 * given an equal job. Drafts wait as a list of values for each peer; the other changes wait as
 * whole jobs and are folded into one result whenever they are asked for. One mutex guards both
 * maps, and settling a peer's last change removes its entry.
 */
#include "talvex/app/events/shown_changes.hpp"

#include <algorithm>

#include "talvex/app/events/waiting_jobs.hpp"
#include "talvex/overload.hpp"

namespace talvex::app {
namespace {

bool same_change(const StoreJob& a, const StoreJob& b) {
  // With equal indexes b holds the same type as a, so the std::get calls below cannot throw. A
  // further kind of job that is shown before it is written needs a branch of its own, or settle
  // would not find it.
  if (a.index() != b.index()) return false;
  return std::visit(Overload{
                        [&](const store_job::Rename& x) {
                          const auto& y = std::get<store_job::Rename>(b);
                          return x.peer == y.peer && x.name == y.name;
                        },
                        [&](const store_job::Remove& x) { return x.peer == std::get<store_job::Remove>(b).peer; },
                        [&](const store_job::MarkRead& x) {
                          const auto& y = std::get<store_job::MarkRead>(b);
                          return x.peer == y.peer && x.up_to == y.up_to;
                        },
                        [](const auto&) { return false; },
                    },
                    a);
}

// In order: a removal hides the rows, a rename after it shows them again (it makes a friend).
ShownChanges::Of fold(const std::vector<StoreJob>& jobs) {
  // A removal replaces the whole result, so an earlier name and read mark go with it. Rename to A,
  // remove, rename to B gives a friend named B that is not removed. Read marks only move up,
  // whatever order they come in.
  ShownChanges::Of out;
  for (const auto& job : jobs) {
    std::visit(Overload{
                   [&](const store_job::Rename& j) {
                     out.removed = false;
                     out.name = j.name;
                   },
                   [&](const store_job::Remove&) { out = ShownChanges::Of{true}; },
                   [&](const store_job::MarkRead& j) { out.read_up_to = std::max(out.read_up_to, j.up_to); },
                   [](const auto&) {},
               },
               job);
  }
  return out;
}

}  // namespace

void ShownChanges::add(const StoreJob& job) {
  if (const auto* draft = std::get_if<store_job::Draft>(&job)) {
    std::lock_guard lock(mutex_);
    drafts_[draft->peer].push_back(draft->value);
    return;
  }
  const auto rule = wait_rule(job);
  if (!rule.shown_before_written) return;
  std::lock_guard lock(mutex_);
  waiting_[rule.peer].push_back(job);
}

void ShownChanges::settle(const StoreJob& job) {
  if (const auto* draft = std::get_if<store_job::Draft>(&job)) {
    std::lock_guard lock(mutex_);
    const auto it = drafts_.find(draft->peer);
    if (it == drafts_.end()) return;
    auto& values = it->second;
    // One equal value goes, the first. With "a", "b", "a" waiting, settling "a" leaves "b", "a",
    // and the newest draft is still the last "a".
    if (const auto found = std::find(values.begin(), values.end(), draft->value); found != values.end()) values.erase(found);
    if (values.empty()) drafts_.erase(it);
    return;
  }
  const auto rule = wait_rule(job);
  if (!rule.shown_before_written) return;
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(rule.peer);
  if (it == waiting_.end()) return;
  auto& jobs = it->second;
  // Written in the order they came.
  const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const StoreJob& j) { return same_change(j, job); });
  if (found == jobs.end()) return;
  jobs.erase(found);
  if (jobs.empty()) waiting_.erase(it);
}

std::optional<ShownChanges::Of> ShownChanges::of(const EndpointId& peer) const {
  std::lock_guard lock(mutex_);
  const auto it = waiting_.find(peer);
  if (it == waiting_.end()) return std::nullopt;
  return fold(it->second);
}

std::optional<std::string> ShownChanges::draft_of(const EndpointId& peer) const {
  std::lock_guard lock(mutex_);
  const auto it = drafts_.find(peer);
  if (it == drafts_.end()) return std::nullopt;
  // The newest value. The list has at least one, since settle erases an entry whose list becomes
  // empty.
  return it->second.back();
}

ShownChanges::Snapshot ShownChanges::snapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot out;
  for (const auto& [peer, jobs] : waiting_) out.emplace(peer, fold(jobs));
  return out;
}

// The pointer leads into the snapshot, so the snapshot must outlive it; null means that nothing
// waits for this peer.
const ShownChanges::Of* shown_for(const ShownChanges::Snapshot& snapshot, const EndpointId& peer) {
  const auto it = snapshot.find(peer);
  return it == snapshot.end() ? nullptr : &it->second;
}

}  // namespace talvex::app
