#pragma once
// Own messages handed to the store writer and not yet committed. The composer keeps a sent
// text until its message is stored: a process killed before the commit has not taken the
// text from the user, and a message that cannot be stored goes back to its conversation
// instead of being lost. Each step is a lookup by message id or by conversation, however many
// sends are in flight. UI thread only.
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

#include "talvex/app/shared_state.hpp"

namespace talvex::app {

class OwnSends {
 public:
  // False when `body` is already on its way to `peer`: Enter pressed again before the commit.
  bool start(std::uint64_t msg_id, const EndpointId& peer, const QString& body);
  // What the text of the send's conversation becomes once `msg_id` is stored (`stored`) or
  // given up, given that text `draft`: the composer's when the conversation is open
  // (`in_composer`), else its saved draft. Nothing when it stays as it is.
  std::optional<QString> settle(std::uint64_t msg_id, bool stored, bool in_composer, const QString& draft);
  // `draft`, the composer text of `peer`, without the part a send still in flight takes from
  // it once stored.
  QString unsent(const EndpointId& peer, const QString& draft) const;
  // The composer no longer shows `peer`'s conversation: no send takes anything from it.
  void let_go(const EndpointId& peer);
  void clear();

 private:
  struct InFlight {
    EndpointId peer{};
    QString body;
  };
  std::unordered_map<std::uint64_t, InFlight> in_flight_;
  // Per conversation, the send whose text its composer still starts with, to be taken from it
  // once stored: the latest one, as each send's text replaces the one before.
  std::map<EndpointId, std::uint64_t> owner_;
  // Per conversation, the texts last put back, which the next one given up joins.
  std::map<EndpointId, QString> put_back_;
};

}  // namespace talvex::app
