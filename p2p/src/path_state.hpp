#pragma once
// Whether the path a connection runs on still works, as one state over the instants it needs:
// healthy; quiet (the peer was sending and has gone silent for longer than its pace: a dialled side
// asks for an answer, and so does either side of a chat in use on a relay, which asks its relay
// link too);
// unanswered (something sent waits for its answer: this side asks again at least every 2 s, and new
// data waits); dead (it stopped answering, or lost a check of full-size packets: the connection
// looks for the other path); checking (a dialled side checks it with a full-size packet each way).
// No sockets, no ngtcp2: the connection feeds it events and what its transport says at the time
// (PathFacts), and does what it answers. One function gives the next deadline.
#include <chrono>
#include <cstdint>

namespace talvex::p2p::detail {

// What the transport and the connection say at the moment of an event.
struct PathFacts {
  std::uint64_t now = 0;
  bool open = false;         // the handshake is done and the connection not closing
  bool server = false;       // the accepting side, which cannot move
  bool on_relay = false;     // the current path goes through a relay
  bool other_known = false;  // a path of the other kind is in view
  bool knocks = false;       // an accepting side on the relay that knows the peer's direct routes
  bool in_use = false;       // the chat carried a message a moment ago
  // The caller tells which messages are the chat's: what is outstanding waits for an answer only
  // if some of it went while the chat was in use. Else all of it does.
  bool use_told = false;
  std::uint64_t in_flight = 0;       // bytes sent and not yet acknowledged or lost
  std::size_t pto_count = 0;         // loss timer runs out in a row, unanswered
  std::uint64_t last_tx = 0;         // the last packet that asks for an answer went out then
  std::uint64_t dead_after = 0;      // silence or data unacknowledged for this long: the path fails
  std::uint64_t pto = 0;             // the loss timer's wait, before it doubles
};

class PathState {
 public:
  enum class Name { Healthy, Quiet, Unanswered, Dead, Checking };
  // What a packet of the peer's through the other path means to a dialled connection.
  enum class Elsewhere {
    Ignore,     // late packets of the path just left, or a knock
    RetryNow,   // the dead path's other one works again: checked at once
    MoveThere,  // the path lost a check of full-size packets and the peer is heard there: moves now
    PathDead,   // nothing heard on the path either
    Check,      // the path answers small packets: a check of full-size ones
  };
  // Where a packet of the peer's came from, besides the current path.
  enum class From { OtherKind, OtherRelay };
  // What is due when the timer runs.
  struct Due {
    bool ask_quiet = false;       // the peer went quiet: a PING
    bool ask_link = false;        // ...and on a relay, a question to the relay link as well
    bool ask_unanswered = false;  // still unanswered: a PING
    bool path_failed = false;     // dead by silence or by data: a dialled side moves, an accepting one calls
    bool check_failed = false;    // the check of full-size packets did not come back
  };

  // While something is unanswered, the longest wait between two questions.
  static constexpr std::chrono::milliseconds kUnansweredRetry{2000};
  // Questions asked at once follow one another no faster than this.
  static constexpr std::chrono::milliseconds kAskGap{250};
  // Nothing heard for this long: the peer, too, may have something unanswered.
  static constexpr std::chrono::milliseconds kQuietFor{1000};
  // Nothing heard for this long while the peer was sending, or for its pace and an eighth more
  // where that is longer: a dialled side asks for an answer. At most this long after its last data.
  static constexpr std::chrono::milliseconds kQuietAsk{500};
  static constexpr std::chrono::milliseconds kQuietAskMax{10000};
  // Stream data this close together is one burst: no gap of the pace.
  static constexpr std::chrono::milliseconds kBurstGap{50};

  Name name(const PathFacts& f);
  // The nearest of the deadlines below; UINT64_MAX: none.
  std::uint64_t next_deadline(const PathFacts& f);
  // What has fallen due; notes the questions as asked.
  Due due(const PathFacts& f);

  // Events.
  void opened(std::uint64_t now) { last_rx_ = now; }
  // A packet of the peer's on the current path; true when a dead path answers again.
  bool heard_on_path(std::uint64_t now);
  void heard_any(std::uint64_t now) { last_heard_ = now; }
  // Stream data of the peer's: the gap since the last is folded into its pace.
  void peer_sent_data(std::uint64_t now);
  // The connection runs on a new path.
  void moved(std::uint64_t now);
  // Whether stream data is unacknowledged, and whether some was acknowledged just now; true when a
  // path that lost a check carries data again.
  bool data(std::uint64_t now, bool unacked, bool progress);
  // The path stopped answering; true if it had not before.
  bool path_dead();
  // The relay link under the current path ended (an end of file, a reset, three unanswered): the
  // path is dead at once; true if it had not been.
  bool link_ended(const PathFacts& f) { return f.on_relay && path_dead(); }
  void nudged(std::uint64_t now);
  void asked(std::uint64_t now) { last_ask_ = now; }
  Elsewhere heard_elsewhere(const PathFacts& f, From from = From::OtherKind);
  // A check of full-size packets starts (false: one is under way, or the path is dead already),
  // comes back, or fails.
  bool check_started(const PathFacts& f);
  void check_answered() { check_sent_ = 0; }
  // Whether a question asked at once now is worth it: something unanswered (or, with quiet_too,
  // nothing heard for a while), and no question that got out a moment ago, unless the peer's
  // packet just read is its first since that question (heard_before: the last one read before).
  bool ask_now(const PathFacts& f, bool quiet_too, std::uint64_t heard_before = UINT64_MAX);

  // Something sent that waits for an answer is unacknowledged, and a loss timer has run out since,
  // or nothing has been heard for the dead-path time since it went, or the path counts as dead.
  bool unanswered(const PathFacts& f);
  bool dead() const { return dead_; }
  bool checking() const { return check_sent_ != 0; }
  int nudges() const { return nudges_; }
  std::uint64_t last_rx() const { return last_rx_; }
  std::uint64_t last_heard() const { return last_heard_; }
  // The gap between the peer's bursts of stream data, a longer one taken at once, a shorter one
  // in part; 0: not seen yet.
  std::uint64_t pace() const { return pace_; }

 private:
  std::uint64_t dead_deadline(const PathFacts& f);
  std::uint64_t quiet_deadline(const PathFacts& f) const;
  // When what is outstanding counts as unanswered by the silence since; UINT64_MAX: none, or it does.
  std::uint64_t unanswered_deadline(const PathFacts& f);
  std::uint64_t ask_deadline(const PathFacts& f);
  std::uint64_t check_deadline(const PathFacts& f) const;
  // How long the peer may stay silent after its last data before the quiet question.
  std::uint64_t quiet_wait() const;
  // Whether what is outstanding waits for an answer (see PathFacts::use_told). A keep-alive or the
  // caller's own bookkeeping, sent to a friend that went away, neither asks nor fails the path.
  bool waits(const PathFacts& f);

  std::uint64_t last_rx_ = 0;     // the last packet read on the current path
  std::uint64_t last_heard_ = 0;  // the last packet read on any path
  std::uint64_t path_since_ = 0;  // the connection has run on its current path since
  std::uint64_t inflight_since_ = 0;     // something has been outstanding since; 0: nothing
  std::uint64_t outstanding_since_ = 0;  // the same, as unanswered() last saw it
  std::uint64_t data_since_ = 0;  // stream data unacknowledged went out, or some was acknowledged, since; 0: none
  bool for_chat_ = false;  // some of what is outstanding went while the chat was in use
  bool dead_ = false;     // stopped answering and has not answered since
  bool failing_ = false;  // lost a check of full-size packets: small ones heard say nothing
  std::uint64_t last_nudge_ = 0;
  int nudges_ = 0;  // calls through the relay since the path last answered
  bool peer_talking_ = false;  // stream data came since the last question asked when it went quiet
  std::uint64_t last_data_ = 0;  // the peer's last stream data came then; 0: none yet
  std::uint64_t pace_ = 0;       // see pace()
  std::uint64_t last_ask_ = 0;
  std::uint64_t check_sent_ = 0;  // a check under way since; 0: none
};

}  // namespace talvex::p2p::detail
