#pragma once
// The composer's text kept as its conversation's saved draft ("draft:" and the peer's id, sealed
// under the at-rest key like a message body): when another chat opens, at sign-out and at the
// program's end, and once typing has paused for a second, so that a crash loses at most that
// second. The writes go through the store writer's queue, in line with the own messages; the UI
// thread only seals them. A keystroke only notes its time. UI thread only.
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>

#include "talvex/app/events/own_sends.hpp"
#include "talvex/app/events/store_writer.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

class Drafts {
 public:
  // `waiting` gives the newest draft of a conversation that waits to be written, sealed.
  Drafts(ui::AppState& state, SharedState shared, OwnSends& sends, std::function<void(StoreJob)> write,
         std::function<std::optional<std::string>(const EndpointId&)> waiting);

  // The draft of `peer`'s conversation: what was last kept here, else what waits to be written
  // (kept after a sign-out or at the next start while writes fail), else what the store holds.
  QString of(const EndpointId& peer);
  // `text` becomes `peer`'s draft, unless it is already; nothing while the store is locked.
  void keep(const EndpointId& peer, const QString& text);
  // The open conversation's composer text is kept, without what a send in flight takes from it
  // once stored: the composer is about to show something else, or the session to end.
  void leave_open();
  // `peer`'s draft went with the friend.
  void forget(const EndpointId& peer);
  // Nothing kept is known any more (sign-out); what was handed to the writer is still written.
  void clear();

 private:
  void typed();
  void when_quiet();
  void keep_open();

  ui::AppState& state_;
  SharedState shared_;
  OwnSends& sends_;
  std::function<void(StoreJob)> write_;
  std::function<std::optional<std::string>(const EndpointId&)> waiting_;
  QTimer quiet_;
  std::chrono::steady_clock::time_point typed_at_{};
  // What was last handed to the writer for each conversation this session.
  std::map<EndpointId, QString> kept_;
};

}  // namespace talvex::app
