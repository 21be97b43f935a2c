#include "talvex/app/events/own_sends.hpp"

namespace talvex::app {

bool OwnSends::start(std::uint64_t msg_id, const EndpointId& peer, const QString& body) {
  const auto owner = owner_.find(peer);
  if (owner != owner_.end() && in_flight_.at(owner->second).body == body) return false;
  in_flight_.emplace(msg_id, InFlight{peer, body});
  // The composer now shows this text: the earlier ones no longer empty it.
  owner_[peer] = msg_id;
  return true;
}

std::optional<QString> OwnSends::settle(std::uint64_t msg_id, bool stored, bool in_composer, const QString& draft) {
  auto it = in_flight_.find(msg_id);
  if (it == in_flight_.end()) return std::nullopt;
  const InFlight sent = std::move(it->second);
  in_flight_.erase(it);
  auto owner = owner_.find(sent.peer);
  const bool owned = owner != owner_.end() && owner->second == msg_id;
  if (owned) owner_.erase(owner);
  if (stored) {
    // What was typed after the send stays: the sent text goes from the front of the field.
    if (in_composer && owned && draft.startsWith(sent.body)) return draft.mid(sent.body.size());
    return std::nullopt;
  }
  // Given up: the text comes back, and nothing typed since is lost.
  QString& put_back = put_back_[sent.peer];
  if (draft.startsWith(sent.body)) {
    put_back = draft;  // still where the user left it
    return std::nullopt;
  }
  // A later send's text gives way.
  auto later = owner_.find(sent.peer);
  const bool later_gives_way = later != owner_.end() && in_flight_.at(later->second).body == draft;
  if (later_gives_way) owner_.erase(later);
  if (draft.isEmpty() || later_gives_way) {
    put_back = sent.body;
  } else if (draft == put_back) {
    put_back = draft + QLatin1Char('\n') + sent.body;
  } else {
    put_back = sent.body + QLatin1Char('\n') + draft;
  }
  return put_back;
}

QString OwnSends::unsent(const EndpointId& peer, const QString& draft) const {
  const auto owner = owner_.find(peer);
  if (owner == owner_.end()) return draft;
  const QString& body = in_flight_.at(owner->second).body;
  return draft.startsWith(body) ? draft.mid(body.size()) : draft;
}

void OwnSends::let_go(const EndpointId& peer) { owner_.erase(peer); }

void OwnSends::clear() {
  in_flight_.clear();
  owner_.clear();
  put_back_.clear();
}

}  // namespace talvex::app
