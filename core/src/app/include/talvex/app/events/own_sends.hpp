#pragma once
// Own messages handed to the store writer and not yet committed. The composer keeps a sent
// text until its message is stored: a process killed before the commit has not taken the
// text from the user, and a message that cannot be stored goes back to the composer instead
// of being lost. UI thread only.
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "talvex/app/shared_state.hpp"

namespace talvex::app {

class OwnSends {
 public:
  // False when `body` is already on its way to `peer`: Enter pressed again before the commit.
  bool start(std::uint64_t msg_id, const EndpointId& peer, const QString& body);
  // What the composer shows once `msg_id` is stored (`stored`) or given up, given its text
  // `draft` and the open conversation; nothing when it stays as it is.
  std::optional<QString> settle(std::uint64_t msg_id, bool stored, const std::optional<EndpointId>& open,
                                const QString& draft);
  void clear();

 private:
  struct InFlight {
    std::uint64_t msg_id = 0;
    EndpointId peer{};
    QString body;
    // The composer still starts with this text, to be taken from it once it is stored.
    bool owns_draft = true;
  };
  std::vector<InFlight> in_flight_;
  // The texts last put back, which the next one given up joins.
  QString put_back_;
};

}  // namespace talvex::app
