#pragma once
// One QUIC connection, driven from its own strand: ngtcp2 does the protocol, this class owns the
// sockets' side of it (packets in and out, the timer) and the stream buffers. Every member function
// but the factories and strand() runs on the strand.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

#include "identity.hpp"
#include "net_addr.hpp"
#include "packet_path.hpp"
#include "path_state.hpp"
#include "pending.hpp"
#include "stream_state.hpp"
#include "talvex/p2p/close_reason.hpp"
#include "talvex/p2p/settings.hpp"
#include "tls_session.hpp"
#include "trace_mark.hpp"

namespace talvex::p2p::detail {

class EndpointImpl;
using Strand = asio::strand<asio::any_io_executor>;

class ConnImpl : public std::enable_shared_from_this<ConnImpl> {
 public:
  static constexpr std::size_t kCidLen = 16;
  static constexpr std::uint64_t kTimerGranularity = 1'000'000;  // ns

  struct Setup {
    std::shared_ptr<EndpointImpl> endpoint;
    std::shared_ptr<const Identity> identity;
    TransportSettings settings;
    PacketPath* path = nullptr;
    NetAddr remote;
  };
  // Outgoing: dials remote expecting the key `expected`, on protocol id alpn.
  static Result<std::shared_ptr<ConnImpl>> client(Setup setup, const EndpointId& expected,
                                                  std::string alpn);
  // Incoming: the first Initial's header decides the connection ids.
  static Result<std::shared_ptr<ConnImpl>> server(Setup setup, const ngtcp2_pkt_hd& hd,
                                                  const std::vector<std::string>& alpns);
  ~ConnImpl();
  ConnImpl(const ConnImpl&) = delete;
  ConnImpl& operator=(const ConnImpl&) = delete;

  // Where a packet goes: the path ngtcp2 chose and the peer's address on it.
  struct Route {
    PacketPath* path = nullptr;
    NetAddr remote;
    static Route of(const ngtcp2_path& p);
    bool operator==(const Route& o) const { return path == o.path && remote == o.remote; }
  };

  Strand& strand() { return strand_; }
  // Set at creation, never changed: safe to read from any thread.
  const std::vector<std::string>& initial_cids() const { return initial_cids_; }
  bool dialled() const { return !server_; }
  // The id a dialled connection was made for; set at creation, never changed.
  const std::optional<EndpointId>& dialled_id() const { return check_.expected; }
  const Route& first_route() const { return first_route_; }
  // The peer's address on the current path; safe from any thread.
  asio::ip::udp::endpoint remote_address() const;
  // How many rounds of checks of other routes have ended; safe from any thread.
  std::uint64_t path_checks_ended() const { return checks_ended_; }
  // From now on only the caller's in_use() shows the chat in use, not stream data by itself.
  void use_told_by_caller() { use_told_by_caller_ = true; }
  // The caller's word that the chat is in use (chat_in_use() below).
  void in_use() { chat_in_use(); }
  EndpointId remote_id() const { return remote_id_; }
  const std::string& alpn() const { return alpn_; }

  // Packets and time.
  void start();  // client: sends the first flight
  void on_datagrams(const DatagramBatch& batch);

  // Connection operations.
  void wait_handshake(Pending<Result<void>> p);
  void wait_closed(Pending<CloseReason> p);
  void close_app(std::uint64_t code, std::string_view reason, CloseReason::Kind kind);
  void refuse();  // an incoming connection nobody will take
  void open_bi(Pending<Result<std::int64_t>> p);
  void accept_bi(Pending<Result<std::int64_t>> p);
  // The peer's ways as last heard: its direct routes and its relays. A dialled connection keeps
  // them as its other path; on a relay it checks the direct routes at once for each new one among
  // them, then on the backoff, and moves to the first that answers.
  void learn_peer(std::vector<Route> direct, std::set<std::string> relays);
  // The relay client behind `path` lost its connection: a path through it is dead at once, and a
  // connection that would go that way hurries it. A dialled one moves to another way it knows;
  // an accepting one calls through the other relays it knows (call_elsewhere()).
  void path_down(PacketPath* path);
  // The relay client behind `path` is connected again: a connection without a live path tries it
  // (an accepting one calls through it), one that runs on it asks at once.
  void path_up(const PacketPath* path);
  // The direct addresses and relays of the peer `id` as last given: an accepting side keeps the
  // addresses as its own part of finding the direct path (see knock()), and the relays as the
  // ways to call through when its relay link ends (see call_elsewhere()).
  void learn_accepted(const EndpointId& id, std::vector<Route> direct, std::set<std::string> relays);
  // An interface address came or went: a connection on a worse path, or none, checks at once;
  // one with something unanswered asks at once.
  void local_addrs_changed();
  // The relay says the peer is not connected: a handshake through it fails at once.
  void peer_absent(const std::string& why);

  // Stream operations.
  void write(std::int64_t id, std::span<const std::uint8_t> data, Pending<Result<void>> p);
  void finish(std::int64_t id, Pending<Result<void>> p);
  void reset(std::int64_t id, std::uint64_t code);
  void stopped(std::int64_t id, Pending<Result<bool>> p);
  void read(std::int64_t id, ReadOp op);
  void stop(std::int64_t id, std::uint64_t code);
  void release_half(std::int64_t id, bool send_half);

 private:
  friend struct Callbacks;
  enum class State { Handshake, Open, Closing, Draining, Done };

  explicit ConnImpl(Setup setup);
  Result<void> init_tls(gnutls_session_t session);
  // relayed: the connection starts on a relay path.
  static ngtcp2_settings make_settings(const TransportSettings& s, bool relayed);
  static ngtcp2_transport_params make_params(const TransportSettings& s);

  void read_batch(const DatagramBatch& batch);

  // Packets out.
  void flush();
  bool send_batch(const Route& route, std::span<const std::uint8_t> data, std::size_t segment);
  void resume_blocked();
  // Handles a deadline due within the timer granularity at once; true when there was one.
  bool handle_near_expiry();
  // limited: stream data waits for pacing or congestion control.
  void arm_timer(bool limited);
  void on_timer();
  // Notes a change of ngtcp2's current path.
  void sync_path();

  // Moving between paths.
  bool on_relay();
  // Checks these routes one after the other and moves to the first that answers.
  void probe(std::vector<Route> routes);
  void end_probes();
  void update_checking() {
    const bool checking = !probes_.empty() || pv_pending_;
    if (checking_ && !checking) {
      ++checks_ended_;
      trace::mark(trace::Step::checks_ended);
    }
    checking_ = checking;
  }
  void next_probe();
  // Past the routes that would be no move off the current path.
  void skip_no_moves();
  // Lets the route checked now give way to the next once it has had its time.
  void give_way_later();
  void probe_later(std::chrono::milliseconds d);
  void on_path_validation(const ngtcp2_path& path, ngtcp2_path_validation_result res);
  // Whether another way is in view: one of the other kind, or, once the current relay path has
  // died, another relay.
  bool other_path_known();
  // Whether a relay besides the current path's is known: the one dialled through, the peer's, the
  // home relay.
  bool other_relay_known();
  // The connected ones among them, their clients started.
  std::vector<Route> other_relay_routes();
  // An accepting side whose relay link ended cannot move: a PING goes through each other relay
  // connected, to which the dialling side moves once it hears it (see heard_elsewhere()).
  void call_elsewhere();
  // Keeps these direct routes of the peer's before those known; true if one of them is new.
  bool keep_direct(std::vector<Route> newer);
  std::vector<Route> other_routes();
  // The backoff of checks of the other path: wanted while the connection runs on a relay or its
  // path has died, and the other is known.
  bool retry_wanted();
  void plan_retry();
  void retry_now();
  void retry_round();
  // After an outage the backoff starts again from its first step, whatever wait was armed.
  void restart_retry();
  // Stream data went out or came in. While messages flow the backoff keeps its first step; the
  // first message after a pause starts a round at once. Both sides see the same messages, so the
  // dialling side's checks and the accepting side's knocks keep in step.
  void chat_in_use();
  // The accepting side cannot move, but its packets can open the way: while it runs on a relay and
  // knows the peer's direct routes, a copy of a PING goes to each of them, on the same backoff. A
  // stateful firewall in front of it lets the peer's answer in, and a NAT's new port of its own
  // reaches the peer as a route to check (see heard_direct()).
  bool knock_wanted();
  void knock();
  // A packet of the peer's came from a direct route this side neither runs on nor checks (a new
  // port of the peer's, or a knock): a dialled connection checks it at once.
  void heard_direct(const Route& from);
  // Unacknowledged data and nothing heard for this long: the current path may be dead.
  std::uint64_t dead_after();
  // What the transport says now, for the path state.
  PathFacts facts();
  void keep_alive_as_set();
  void heard_on_path();
  // A packet of the peer's came on a route of the other kind, or through another relay: an
  // accepting side whose path died calls this way (see nudge() and call_elsewhere()).
  void heard_elsewhere(const Route& from);
  // Moves to this route at once, its check running beside.
  void move_to(const Route& r);
  void on_path_dead();

  // After an outage (conn_outage.cpp).
  bool unanswered() { return path_.unanswered(facts()); }
  // The one way a PING goes now: on the current path, and a copy of each packet the same write
  // sends to each of `copies` (the relay, the peer's direct routes). past_window: where the
  // congestion window leaves it no room, the loss timer runs early (probe_if_stuck()). Where
  // nothing leaves, an accepting side sends its last packet to the copies again.
  void ping_now(std::vector<Route> copies, bool past_window);
  // Where an accepting side's questions go besides its path: through its relay while something is
  // unanswered on its direct path, so that the dialling side hears it (see nudge()).
  std::vector<Route> ask_copies();
  // A packet that asks for an answer has gone out at or after ts.
  bool sent_since(std::uint64_t ts);
  // After a question asked at asked_at on an event (or for one, once a nearer deadline has run):
  // when it could not leave, the congestion window being full of what is unanswered, the loss
  // timer runs now, whose probes go whatever the window. Not on the timer's own asks: each run
  // doubles the loss timer's next wait, and a few in a row would put it beyond the idle timeout,
  // out of reach when the event comes.
  void probe_if_stuck(std::uint64_t asked_at);
  // A way to the peer may work again: asks at once while unanswered, or with quiet_too, also
  // while nothing has been heard for a while (the peer may be the one waiting). heard_before: see
  // PathState::ask_now().
  void ask_now(bool quiet_too, std::uint64_t heard_before = UINT64_MAX);
  // Sends the PING now, or the loss timer's probes where the window is full (probe_if_stuck()).
  void ask();
  // The chat carried a message a moment ago.
  bool recently_used();
  // Something sent is unanswered, or the chat carried a message a moment ago.
  bool something_waits();
  // The relay client behind `path` is out of touch and this connection would go that way: it
  // hurries while something waits and the connection could still live.
  void wait_on(PacketPath* path);
  // An accepting side cannot move: when what it sent goes unanswered, a copy of a PING goes
  // through its relay as well, which tells the dialling side to check its path.
  void nudge();

  // Data that goes unacknowledged, and the padded check (conn_check.cpp).
  // Counts the stream among those with data unacknowledged, or no longer; progress: some of its data
  // was acknowledged just now.
  void track_unacked(StreamState& s, bool progress);
  // A dialled connection told through its other path that the peer's packets go unanswered checks
  // its own: a datagram padded to a full packet, which the peer sends back the same size. Where
  // only small packets pass, the check or its answer is lost, and the path counts as dead.
  void start_check();
  void on_datagram(std::span<const std::uint8_t> data);
  // Writes the check or the answer owed, as of ts (the flush's: packet times never go back); false
  // when the peer takes no datagrams.
  bool send_datagrams(std::uint64_t ts);

  // Endings.
  // Reads one packet; false once the connection stops taking packets.
  bool read_packet(PacketPath* path, const NetAddr& remote, std::span<const std::uint8_t> data);
  void on_read_error(int rv);
  void reject_handshake();
  void on_expiry_error(int rv);
  void enter_closing(const ngtcp2_connection_close_error& ccerr, CloseReason reason);
  void enter_draining(CloseReason reason);
  void finish_close(CloseReason reason);
  void set_reason(CloseReason reason);
  void fail_waiters();
  void done();
  CloseReason peer_close_reason();

  // Streams.
  StreamState* find(std::int64_t id);
  StreamState& add_stream(std::int64_t id, bool local);
  void queue_send(StreamState& s);
  void progress_write(StreamState& s);
  void progress_read(StreamState& s);
  void settle_read(StreamState& s);
  void settle_stopped(StreamState& s);
  void consumed(StreamState& s, std::size_t n);
  void maybe_forget(StreamState& s);
  void retry_open();
  Error closed_error() const;

  // ngtcp2 events.
  void on_handshake_completed();
  void on_handshake_confirmed();
  void on_stream_data(std::int64_t id, std::uint32_t flags, std::span<const std::uint8_t> data);
  void on_stream_open(std::int64_t id);
  void on_stream_close(std::int64_t id, std::optional<std::uint64_t> code);
  void on_stream_reset(std::int64_t id, std::uint64_t code);
  void on_peer_stopped(StreamState& s);
  void on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len);
  void on_extend_stream(std::int64_t id);
  int on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len);
  void on_remove_cid(const ngtcp2_cid* cid);

  Setup setup_;
  Strand strand_;
  asio::steady_timer timer_;
  std::uint64_t timer_expiry_ = 0;
  std::uint64_t timer_gen_ = 0;
  bool server_ = false;
  State state_ = State::Handshake;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ConnRef ref_{};
  KeyCheck check_;
  std::string rejected_;  // set by a callback that refuses the handshake
  std::string requested_alpn_;
  std::string alpn_;
  EndpointId remote_id_{};
  NetAddr remote_;
  Route first_route_;
  Route current_route_;  // strand only; remote_endpoint_ mirrors its address for other threads
  mutable std::mutex remote_mu_;
  asio::ip::udp::endpoint remote_endpoint_;

  std::vector<Route> probes_;  // routes still to try; empty: not probing
  bool checking_ = false;  // probes_ is not empty, or ngtcp2 still checks probe_route_
  std::atomic<std::uint64_t> checks_ended_{0};
  bool pv_pending_ = false;  // ngtcp2 has not yet said how the check of probe_route_ ended
  std::size_t probe_next_ = 0;
  bool probe_in_flight_ = false;
  Route probe_route_;  // the one checked last
  std::chrono::steady_clock::time_point probe_started_{};  // its check began
  std::vector<Route> peer_direct_;     // the peer's direct routes, the newest first
  Route last_direct_;                  // the direct path it ran on last
  std::set<std::string> peer_relays_;  // its relays as last given
  std::vector<Route> copies_;  // set while a flush also sends its packets these ways (ping_now())
  std::vector<std::uint8_t> last_sent_;  // an accepting side's last packet, for ping_now() to repeat
  Route heard_route_;  // the last route heard_direct() checked, and when
  std::uint64_t heard_at_ = 0;
  std::uint64_t last_probe_ = 0;  // the last time probe_if_stuck() ran the loss timer
  bool probe_owed_ = false;  // probe_if_stuck() waits for a nearer deadline of ngtcp2's to run
  PathState path_;  // whether the current path works
  std::size_t unacked_streams_ = 0;  // streams with data sent and not acknowledged
  std::uint64_t check_token_ = 0;
  bool check_owed_ = false;  // the check waits for room to go
  std::vector<std::uint8_t> answer_owed_;  // a peer's check to send back
  int cid_waits_ = 0;  // looks in a row that found no spare connection id of the peer
  asio::steady_timer probe_timer_;
  asio::steady_timer retry_timer_;
  bool retry_armed_ = false;
  std::chrono::milliseconds retry_delay_{0};  // the next wait of the backoff
  std::chrono::steady_clock::time_point round_started_{};  // of the last round, or the restart
  bool used_since_round_ = false;  // stream data since the last round began
  bool restart_posted_ = false;    // chat_in_use() has a round at once on its way
  std::uint64_t last_use_ = 0;     // the last stream data either way
  bool use_told_by_caller_ = false;  // stream data alone does not show the chat in use
  std::vector<std::string> initial_cids_;
  std::vector<std::string> cids_;
  bool offered_ = false;  // an incoming connection given to the endpoint's accept queue

  std::optional<CloseReason> reason_;
  std::vector<std::uint8_t> close_pkt_;
  Route close_route_;
  int close_resends_ = 0;

  std::vector<std::uint8_t> txbuf_;
  std::vector<std::uint8_t> blocked_pkt_;
  std::size_t blocked_segment_ = 0;
  Route blocked_route_;
  bool tx_blocked_ = false;
  bool in_flush_ = false;
  bool second_pass_ = false;   // flush() writes what handle_near_expiry() brought
  bool in_turn_ = false;       // on_datagrams is reading a batch or running its completions
  bool reader_woken_ = false;  // a read completed in this batch of datagrams
  bool flush_owed_ = false;    // datagrams were read without writing what fell due

  std::unordered_map<std::int64_t, StreamState> streams_;
  std::deque<std::int64_t> sendq_;
  std::deque<std::int64_t> incoming_streams_;
  std::vector<Pending<Result<void>>> handshake_waiters_;
  std::vector<Pending<CloseReason>> closed_waiters_;
  std::deque<Pending<Result<std::int64_t>>> accept_waiters_;
  struct OpenWaiter {
    Pending<Result<std::int64_t>> p;
    std::shared_ptr<asio::steady_timer> timer;
  };
  std::deque<std::shared_ptr<OpenWaiter>> open_waiters_;
};

}  // namespace talvex::p2p::detail
