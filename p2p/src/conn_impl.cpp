// Creating a connection, and its endings: closing, draining, and letting go.
#include "conn_impl.hpp"

#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include <asio/post.hpp>

#include "clock.hpp"
#include "conn_callbacks.hpp"
#include "endpoint_impl.hpp"

namespace talvex::p2p::detail {
namespace {

std::string cid_key(const ngtcp2_cid& cid) {
  return std::string(reinterpret_cast<const char*>(cid.data), cid.datalen);
}

ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = ConnImpl::kCidLen;
  randombytes_buf(cid.data, cid.datalen);
  return cid;
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ngtcp2_conn*>(ref->user_data);
}

}  // namespace

ConnImpl::Route ConnImpl::Route::of(const ngtcp2_path& p) {
  Route r;
  r.path = static_cast<PacketPath*>(p.user_data);
  std::memcpy(&r.remote.storage, p.remote.addr, p.remote.addrlen);
  r.remote.len = p.remote.addrlen;
  return r;
}

ConnImpl::ConnImpl(Setup setup)
    : setup_(std::move(setup)),
      strand_(asio::make_strand(setup_.endpoint->executor())),
      timer_(strand_),
      probe_timer_(strand_),
      retry_timer_(strand_),
      retry_delay_(setup_.settings.path_retry) {
  remote_ = setup_.remote;
  first_route_ = current_route_ = Route{setup_.path, remote_};
  remote_endpoint_ = remote_.endpoint();
  txbuf_.resize(64 * 1500);
  ref_.get_conn = get_conn;
  ref_.check = &check_;
}

ConnImpl::~ConnImpl() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

ngtcp2_settings ConnImpl::make_settings(const TransportSettings& s, bool relayed) {
  ngtcp2_settings st;
  ngtcp2_settings_default(&st);
  st.initial_ts = now_ts();
  // 0.12's default controller with its 333 ms first RTT guess holds the handshake back; BBR2 does not.
  st.cc_algo = NGTCP2_CC_ALGO_BBR2;
  st.max_tx_udp_payload_size = s.initial_mtu;
  // Discovery stays on in name only: with the largest packet capped at initial_mtu it has nothing
  // to probe. Off, 0.12 aborts when the accepting side, validating a path the peer moved to, sees
  // the peer back on the old one: it starts discovery there without asking whether it is off.
  st.no_pmtud = 0;
  st.handshake_timeout = to_ns(s.handshake_timeout);
  st.initial_rtt = 50 * NGTCP2_MILLISECONDS;
  // Acknowledge every packet that asks for it: the acknowledgement then rides on the answer
  // written in the same turn. With the default of two, half the answers went without it and a
  // packet of its own followed when the delayed acknowledgement fell due. Packets read in one
  // batch still share one acknowledgement. A relay hands datagrams over one at a time, so there
  // the default stays: one acknowledgement per packet would double its traffic in a transfer.
  st.ack_thresh = relayed ? 2 : 1;
  return st;
}

ngtcp2_transport_params ConnImpl::make_params(const TransportSettings& s) {
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = s.stream_receive_window;
  p.initial_max_stream_data_bidi_remote = s.stream_receive_window;
  p.initial_max_stream_data_uni = s.ignored_uni_streams ? s.stream_receive_window : 0;
  p.initial_max_data = s.receive_window;
  p.initial_max_streams_bidi = s.max_streams;
  p.initial_max_streams_uni = s.ignored_uni_streams;
  p.max_idle_timeout = to_ns(s.idle_timeout);
  // Each check of another path takes an unused id of the peer's: a few at hand spare the checks a
  // round trip to ask for one.
  p.active_connection_id_limit = 8;
  // The padded check of a path and its answer are datagrams of a full packet.
  p.max_datagram_frame_size = s.initial_mtu;
  if (!s.mtu_discovery) p.max_udp_payload_size = s.initial_mtu;
  return p;
}

Result<void> ConnImpl::init_tls(gnutls_session_t session) {
  tls_ = session;
  ref_.user_data = conn_;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  keep_alive_as_set();
  return {};
}

Result<std::shared_ptr<ConnImpl>> ConnImpl::client(Setup setup, const EndpointId& expected,
                                                   std::string alpn) {
  std::shared_ptr<ConnImpl> c(new ConnImpl(std::move(setup)));
  c->check_.expected = expected;
  c->requested_alpn_ = std::move(alpn);
  ngtcp2_cid dcid = random_cid();
  ngtcp2_cid scid = random_cid();
  NetAddr local = c->setup_.path->local();
  ngtcp2_path path{local.ng(), c->remote_.ng(), c->setup_.path};
  auto settings = make_settings(c->setup_.settings, c->setup_.path->relayed());
  auto params = make_params(c->setup_.settings);
  int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1,
                                  &client_callbacks(), &settings, &params, nullptr, c.get());
  if (rv != 0) return fail(std::string("new connection: ") + ngtcp2_strerror(rv));
  auto tls = make_client_session(*c->setup_.identity, c->requested_alpn_, &c->ref_);
  if (!tls) return fail(tls.error());
  auto r = c->init_tls(*tls);
  if (!r) return fail(r.error());
  c->initial_cids_.push_back(cid_key(scid));
  c->cids_ = c->initial_cids_;
  return c;
}

Result<std::shared_ptr<ConnImpl>> ConnImpl::server(Setup setup, const ngtcp2_pkt_hd& hd,
                                                   const std::vector<std::string>& alpns) {
  std::shared_ptr<ConnImpl> c(new ConnImpl(std::move(setup)));
  c->server_ = true;
  ngtcp2_cid scid = random_cid();
  NetAddr local = c->setup_.path->local();
  ngtcp2_path path{local.ng(), c->remote_.ng(), c->setup_.path};
  auto settings = make_settings(c->setup_.settings, c->setup_.path->relayed());
  auto params = make_params(c->setup_.settings);
  params.original_dcid = hd.dcid;
  int rv = ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &path, hd.version,
                                  &server_callbacks(), &settings, &params, nullptr, c.get());
  if (rv != 0) return fail(std::string("new connection: ") + ngtcp2_strerror(rv));
  auto tls = make_server_session(*c->setup_.identity, alpns, &c->ref_);
  if (!tls) return fail(tls.error());
  auto r = c->init_tls(*tls);
  if (!r) return fail(r.error());
  // The client keeps using the id it chose until it hears ours.
  c->initial_cids_ = {cid_key(scid), cid_key(hd.dcid)};
  c->cids_ = c->initial_cids_;
  return c;
}

void ConnImpl::start() { flush(); }

Error ConnImpl::closed_error() const {
  return reason_ ? reason_->error() : Error("connection closed");
}

void ConnImpl::set_reason(CloseReason reason) {
  if (!reason_) reason_ = std::move(reason);
}

CloseReason ConnImpl::peer_close_reason() {
  ngtcp2_connection_close_error cc;
  ngtcp2_conn_get_connection_close_error(conn_, &cc);
  CloseReason r;
  r.code = cc.error_code;
  r.reason.assign(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
  if (cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    r.kind = CloseReason::Kind::ByPeer;
  } else if (cc.error_code >= NGTCP2_CRYPTO_ERROR && cc.error_code <= NGTCP2_CRYPTO_ERROR + 0xff) {
    r.kind = CloseReason::Kind::HandshakeFailed;
    std::string text = "peer refused the handshake: " +
                       alert_text(static_cast<unsigned>(cc.error_code - NGTCP2_CRYPTO_ERROR));
    if (!r.reason.empty()) text += ": " + r.reason;
    r.reason = text;
  } else if (cc.error_code == NGTCP2_CONNECTION_REFUSED) {
    r.kind = CloseReason::Kind::Refused;
  } else if (cc.error_code == NGTCP2_NO_ERROR) {
    r.kind = CloseReason::Kind::ByPeer;
  } else {
    r.kind = CloseReason::Kind::TransportError;
  }
  return r;
}

void ConnImpl::close_app(std::uint64_t code, std::string_view reason, CloseReason::Kind kind) {
  if (state_ >= State::Closing) return;
  // The close must fit one packet.
  reason = reason.substr(0, 512);
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_connection_close_error_set_application_error(
      &cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  enter_closing(cc, CloseReason{kind, code, std::string(reason)});
}

void ConnImpl::reject_handshake() {
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_connection_close_error_set_transport_error(
      &cc, NGTCP2_PROTOCOL_VIOLATION, reinterpret_cast<const std::uint8_t*>(rejected_.data()),
      rejected_.size());
  enter_closing(cc, {CloseReason::Kind::HandshakeFailed, 0, rejected_});
}

void ConnImpl::refuse() {
  if (state_ >= State::Closing) return;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_connection_close_error_set_transport_error(&cc, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  enter_closing(cc, CloseReason{CloseReason::Kind::Local, 0, "refused"});
}

void ConnImpl::on_read_error(int rv) {
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      enter_draining(peer_close_reason());
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      finish_close({CloseReason::Kind::TransportError, 0, "connection dropped"});
      return;
    case NGTCP2_ERR_CRYPTO: {
      unsigned alert = ngtcp2_conn_get_tls_alert(conn_);
      std::string text = check_.failure.empty() ? "TLS handshake failed: " + alert_text(alert)
                                                : check_.failure;
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_default(&cc);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(
          &cc, static_cast<std::uint8_t>(alert), nullptr, 0);
      enter_closing(cc, {CloseReason::Kind::HandshakeFailed, 0, text});
      return;
    }
    default: {
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_default(&cc);
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
      enter_closing(cc, {CloseReason::Kind::TransportError, cc.error_code, ngtcp2_strerror(rv)});
    }
  }
}

void ConnImpl::on_expiry_error(int rv) {
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    finish_close({CloseReason::Kind::TimedOut, 0, "idle timeout"});
  } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    finish_close({CloseReason::Kind::TimedOut, 0, "handshake timed out"});
  } else {
    on_read_error(rv);
  }
}

void ConnImpl::enter_closing(const ngtcp2_connection_close_error& ccerr, CloseReason reason) {
  if (state_ >= State::Closing) return;
  set_reason(std::move(reason));
  if (tx_blocked_) {
    tx_blocked_ = false;
    blocked_pkt_.clear();
  }
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  close_pkt_.resize(setup_.settings.initial_mtu);
  auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, nullptr, close_pkt_.data(),
                                              close_pkt_.size(), &ccerr, now_ts());
  if (n <= 0) {
    // Nothing was ever sent, or ngtcp2 cannot say goodbye: just let go.
    close_pkt_.clear();
    finish_close(*reason_);
    return;
  }
  close_pkt_.resize(static_cast<std::size_t>(n));
  close_route_ = Route::of(ps.path);
  close_route_.path->send(close_route_.remote, close_pkt_, close_pkt_.size());
  state_ = State::Closing;
  fail_waiters();
  // ngtcp2 does not repeat the close; answer the peer's packets with it for three PTOs.
  timer_gen_++;
  timer_.expires_after(std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
  timer_.async_wait([self = shared_from_this(), gen = timer_gen_](const asio::error_code&) {
    if (gen == self->timer_gen_) self->done();
  });
}

void ConnImpl::enter_draining(CloseReason reason) {
  if (state_ >= State::Closing) return;
  set_reason(std::move(reason));
  state_ = State::Draining;
  fail_waiters();
  timer_gen_++;
  timer_.expires_after(std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
  timer_.async_wait([self = shared_from_this(), gen = timer_gen_](const asio::error_code&) {
    if (gen == self->timer_gen_) self->done();
  });
}

void ConnImpl::finish_close(CloseReason reason) {
  set_reason(std::move(reason));
  fail_waiters();
  done();
}

void ConnImpl::fail_waiters() {
  Error err = closed_error();
  for (auto& w : handshake_waiters_) w.complete(fail(err));
  handshake_waiters_.clear();
  for (auto& w : accept_waiters_) w.complete(fail(err));
  accept_waiters_.clear();
  for (auto& w : open_waiters_) {
    if (w->timer) w->timer->cancel();
    if (w->p) w->p.complete(fail(err));
  }
  open_waiters_.clear();
  for (auto& [id, s] : streams_) {
    if (s.write_waiter) s.write_waiter.complete(fail(err));
    if (s.finish_waiter) s.finish_waiter.complete(fail(err));
    if (s.stopped_waiter) s.stopped_waiter.complete(fail(err));
    s.send_closed = true;
    // Bytes already received stay readable; a read that needs more fails.
    progress_read(s);
  }
  for (auto& w : closed_waiters_) w.complete(*reason_);
  closed_waiters_.clear();
}

void ConnImpl::done() {
  if (state_ == State::Done) return;
  state_ = State::Done;
  set_reason({CloseReason::Kind::Local, 0, ""});
  fail_waiters();
  timer_gen_++;
  timer_.cancel();
  probe_timer_.cancel();
  retry_timer_.cancel();
  retry_armed_ = false;
  end_probes();
  sendq_.clear();
  incoming_streams_.clear();
  for (auto& [id, s] : streams_) s.send.clear();
  setup_.endpoint->conn_done(shared_from_this(), cids_);
}

void ConnImpl::wait_handshake(Pending<Result<void>> p) {
  if (state_ == State::Open) return p.complete({});
  if (state_ >= State::Closing) return p.complete(fail(closed_error()));
  handshake_waiters_.push_back(std::move(p));
}

void ConnImpl::wait_closed(Pending<CloseReason> p) {
  if (state_ >= State::Closing) return p.complete(*reason_);
  closed_waiters_.push_back(std::move(p));
}

void ConnImpl::on_handshake_completed() {
  if (auto a = selected_alpn(tls_)) alpn_ = *a;
  // Inside a callback ngtcp2 cannot write the close; on_datagram does it when read_pkt returns.
  if (!check_.verified) {
    rejected_ = "peer presented no key";
    return;
  }
  remote_id_ = *check_.verified;
  if (server_) {
    // The server's handshake completes once it has checked the client's key.
    state_ = State::Open;
    for (auto& w : handshake_waiters_) w.complete({});
    handshake_waiters_.clear();
    setup_.endpoint->introduce_accepted(shared_from_this(), remote_id_);
  } else if (alpn_ != requested_alpn_) {
    rejected_ = "peer agreed on another protocol id";
  }
}

void ConnImpl::on_handshake_confirmed() {
  if (server_ || state_ != State::Handshake) return;
  // Only now has the server accepted this side's key: application data may start.
  state_ = State::Open;
  path_.opened(now_ts());
  for (auto& w : handshake_waiters_) w.complete({});
  handshake_waiters_.clear();
  // Addresses learnt during the handshake; inside ngtcp2's call, so the checks start afterwards.
  asio::post(strand_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->on_relay()) self->retry_now();
  });
}

int ConnImpl::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len) {
  cid->datalen = len;
  randombytes_buf(cid->data, len);
  const auto& secret = setup_.endpoint->reset_secret();
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  auto key = cid_key(*cid);
  cids_.push_back(key);
  setup_.endpoint->add_cid(key, shared_from_this());
  return 0;
}

void ConnImpl::on_remove_cid(const ngtcp2_cid* cid) {
  auto key = cid_key(*cid);
  std::erase(cids_, key);
  setup_.endpoint->remove_cid(key);
}

}  // namespace talvex::p2p::detail
