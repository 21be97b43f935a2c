#include "talvex/app/events/own_sends.hpp"

#include <algorithm>

namespace talvex::app {

bool OwnSends::start(std::uint64_t msg_id, const EndpointId& peer, const QString& body) {
  const bool again = std::any_of(in_flight_.begin(), in_flight_.end(), [&](const InFlight& s) {
    return s.owns_draft && s.peer == peer && s.body == body;
  });
  if (again) return false;
  // The composer now shows this text: the earlier ones no longer empty it.
  for (auto& s : in_flight_) {
    if (s.peer == peer) s.owns_draft = false;
  }
  in_flight_.push_back(InFlight{msg_id, peer, body});
  return true;
}

std::optional<QString> OwnSends::settle(std::uint64_t msg_id, bool stored, const std::optional<EndpointId>& open,
                                        const QString& draft) {
  auto it = std::find_if(in_flight_.begin(), in_flight_.end(), [&](const InFlight& s) { return s.msg_id == msg_id; });
  if (it == in_flight_.end()) return std::nullopt;
  const InFlight sent = std::move(*it);
  in_flight_.erase(it);
  // Another conversation's composer is not this text's.
  if (!open || *open != sent.peer) return std::nullopt;
  if (stored) {
    // What was typed after the send stays: the sent text goes from the front of the field.
    if (sent.owns_draft && draft.startsWith(sent.body)) return draft.mid(sent.body.size());
    return std::nullopt;
  }
  // Given up: the text comes back, and nothing typed since is lost.
  if (draft.startsWith(sent.body)) {
    put_back_ = draft;  // still where the user left it
    return std::nullopt;
  }
  auto later = std::find_if(in_flight_.begin(), in_flight_.end(), [&](const InFlight& s) {
    return s.owns_draft && s.peer == sent.peer && s.body == draft;
  });
  if (later != in_flight_.end()) later->owns_draft = false;  // a later send's text gives way
  if (draft.isEmpty() || later != in_flight_.end()) {
    put_back_ = sent.body;
  } else if (draft == put_back_) {
    put_back_ = draft + QLatin1Char('\n') + sent.body;
  } else {
    put_back_ = sent.body + QLatin1Char('\n') + draft;
  }
  return put_back_;
}

void OwnSends::clear() {
  in_flight_.clear();
  put_back_.clear();
}

}  // namespace talvex::app
