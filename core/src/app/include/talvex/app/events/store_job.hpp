#pragma once
// The jobs the store writer takes (store_writer.hpp), one kind each.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "talvex/net/net_types.hpp"
#include "talvex/net/peer_message.hpp"

namespace talvex::app {

using EndpointId = p2p::EndpointId;

namespace store_job {
// Stored with its outbox entry, then sent; never sent when it cannot be stored.
struct Own {
  EndpointId peer;
  net::msg::Chat chat;
};
// A friend's text; `msg_id` 0 for one that is never acknowledged (and never deduplicated).
struct Incoming {
  EndpointId from;
  std::int64_t ts = 0;
  std::string body;
  std::uint64_t msg_id = 0;
  bool silent = false;
  net::Credit credit;  // its session's, back once the message is shown
};
struct Ack {
  EndpointId from;
  std::uint64_t msg_id = 0;
  net::Credit credit;
};
struct PeerDelete {
  EndpointId from;
  std::uint64_t msg_id = 0;
  net::Credit credit;
};
// The answer to a session's hello: what the outbox holds for the peer, oldest first, then word
// that it is all on the way. In line with the own messages, so that one written before it is in
// it and one written after goes after it.
struct Resend {
  EndpointId peer;
  std::uint64_t session = 0;
};
// The user's own name for the peer, who becomes a friend if not yet one.
struct Rename {
  EndpointId peer;
  std::string name;
};
// The peer's request accepted under `name`; the peer is told once it is stored.
struct Accept {
  EndpointId peer;
  std::string name;
};
// A stranger's request, kept unless the user rejected the key before.
struct Request {
  EndpointId from;
  std::string claimed_name;
};
// The request dropped and its key remembered; the peer's session is closed once that is stored.
struct Reject {
  EndpointId peer;
};
// The friend removed with its history, outbox and draft; the peer is dropped once that is stored.
// In line with the renames and acceptances asked before it, so none of them brings it back.
struct Remove {
  EndpointId peer;
};
// A conversation's draft, its settings value already sealed ("" for none).
struct Draft {
  EndpointId peer;
  std::string value;
};
// The friend the user added by hand: by id under `name`, or found under `username`, which is
// pinned on it unless another friend has it pinned. Its rejection is forgotten, and the peer is
// told once it is stored. In line with a removal asked before it, which it follows.
struct Add {
  EndpointId peer;
  std::string name;
  std::optional<std::string> username;
};
// The user's delete in the conversation with `peer`: the row `row_id`, or with none (-1) the rows
// of `msg_id`, and its queued copy. A delete for everyone asks the peer at once, whatever the
// store does (StoreWriter::ask_to_delete); `ask_later` says the peer was not connected then, so
// that a delete kept across a quit or a kill asks it at its next hello.
struct Delete {
  EndpointId peer;
  std::int64_t row_id = -1;
  std::uint64_t msg_id = 0;
  bool ask_later = false;
};
// The conversation with `peer` read up to `up_to` (ms since the epoch), when its opening page
// was read: a text stored after that, one a failed write left among them too, stays unread.
struct MarkRead {
  EndpointId peer;
  std::int64_t up_to = 0;
};
// The account signs out: what of friends' messages waits here and their senders send again goes,
// unacknowledged, so they keep it for the next session; a friend's delete, sent once, waits on.
// Writes nothing itself.
struct SignOut {};
}  // namespace store_job

using StoreJob = std::variant<store_job::Own, store_job::Incoming, store_job::Ack, store_job::PeerDelete,
                              store_job::Resend, store_job::Rename, store_job::Accept, store_job::Request,
                              store_job::Reject, store_job::Remove, store_job::Draft, store_job::Add,
                              store_job::Delete, store_job::MarkRead, store_job::SignOut>;

}  // namespace talvex::app
