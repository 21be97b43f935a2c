/*
 * Accepts the relay's TCP connections, turns away those past the limits and hands each of the
 * others to a Session of its own. start() checks the settings, opens the listening socket and
 * spawns accept_loop, which then runs on the io_context. The loop, the sessions and the
 * RelayServer share one State by shared_ptr, so it lives on until the last of them lets go. stop()
 * only posts its work there: it sets `stopped`, closes the acceptor and drops the sessions.
 */
#include "talvex/relay/relay_server.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>

#include "talvex/log_limit.hpp"

#include "log.hpp"
#include "server_session.hpp"
#include "server_state.hpp"

namespace talvex::relay {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

asio::awaitable<void> accept_loop(std::shared_ptr<RelayServer::State> st) {
  auto log = server_log();
  for (;;) {
    auto [ec, socket] = co_await st->acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    // stop() closes the acceptor, which ends the pending accept with an error. The flag has to be
    // read before ec, or the loop would keep warning and retrying on a closed acceptor.
    if (st->stopped) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      log->warn("accept failed: {}", ec.message());
      asio::steady_timer pause(st->io, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      continue;
    }
    // Whoever connects can cause these lines as often as it connects: limited per address.
    const auto source = RelayServer::State::source_of(socket);
    // A Session enters `sessions` in its constructor and leaves in its destructor, so connections
    // still logging in count too. With max_clients at 2, the third connection finds a size of 2
    // and is refused.
    if (st->sessions.size() >= st->config.max_clients) {
      talvex::log::limited(log, spdlog::level::warn, "refusing connection from", source.to_string(),
                           "refusing connection from {}: {} clients connected", peer_name(socket), st->sessions.size());
      continue;  // the socket closes here
    }
    if (auto it = st->per_address.find(source); it != st->per_address.end() && it->second >= st->config.max_per_address) {
      talvex::log::limited(log, spdlog::level::warn, "refusing connection from", source.to_string(),
                           "refusing connection from {}: {} connections from that address", peer_name(socket),
                           it->second);
      continue;
    }
    // Failing to set the option costs only some delay, so the connection is kept.
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto session = std::make_shared<Session>(st, std::move(socket));
    asio::co_spawn(st->io, [session]() { return session->run(); }, asio::detached);
  }
}

}  // namespace

asio::ip::address RelayServer::State::source_of(const asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  auto a = socket.remote_endpoint(ec).address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// Configured names take precedence: when there are some, the certificate is not asked. The
// comparison holds only because start() has lowercased config.names and the host is lowercased
// here.
bool RelayServer::State::name_allowed(const std::string& host) const {
  if (!config.names.empty())
    return std::find(config.names.begin(), config.names.end(), lower(host)) != config.names.end();
  if (tls) return tls->certificate_covers(host);
  return true;
}

Result<std::unique_ptr<RelayServer>> RelayServer::start(asio::io_context& io, RelayServerConfig config) {
  auto log = server_log();
  for (auto& n : config.names) n = lower(n);
  auto st = std::make_shared<State>(io, std::move(config));
  // `config` has been moved from; read the settings through State's copy from here on.
  const auto& cfg = st->config;
  // True when exactly one of the two is given. With neither, the relay serves plain TCP.
  if (cfg.cert_file.empty() != cfg.key_file.empty()) return fail("a certificate and its key go together");
  if (!cfg.cert_file.empty()) {
    auto tls = TlsCredentials::server(cfg.cert_file, cfg.key_file);
    if (!tls) return fail(tls.error());
    st->tls = *tls;
  }

  asio::error_code ec;
  auto& acc = st->acceptor;
  acc.open(cfg.listen.protocol(), ec);
  // Must precede bind(), since the option cannot be changed on a bound socket. Each step here runs
  // only while ec is clear, so the error reported below is that of the first step that failed.
  if (!ec && cfg.listen.address().is_v6() && cfg.listen.address().is_unspecified())
    acc.set_option(asio::ip::v6_only(false), ec);  // [::] takes IPv4 too
  // Lets a restarted relay bind its port while old connections still linger in TIME_WAIT.
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(cfg.listen, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on " + endpoint_text(cfg.listen) + ": " + ec.message());

  // Asked of the socket, not taken from the settings: with port 0 the kernel picks the port, and
  // only this shows which.
  const auto bound = acc.local_endpoint(ec);  // a listening socket has one
  log->info("listening on {} with {}", endpoint_text(bound),
            st->tls ? "TLS" : "plain TCP (no TLS: for loopback and private tests only)");
  if (!cfg.names.empty()) {
    std::string names;
    for (const auto& n : cfg.names) names += (names.empty() ? "" : ", ") + n;
    log->info("clients must log in to one of: {}", names);
  } else if (st->tls) {
    log->info("clients must log in to a name of the certificate");
  } else {
    log->warn("no --name given: logins for any relay name are accepted");
  }
  log->info("limits: {} clients ({} per address), {} bytes/s per client (burst {}), queue of {} frames or "
            "{} bytes per client ({} bytes for all), login within {} ms, idle {} ms, stalled write {} ms",
            cfg.max_clients, cfg.max_per_address, cfg.rate_bytes_per_second, cfg.burst_bytes, cfg.client_queue,
            cfg.client_queue_bytes, cfg.queue_memory, cfg.auth_timeout.count(), cfg.idle_timeout.count(),
            cfg.stall_timeout.count());

  asio::co_spawn(io, accept_loop(st), asio::detached);
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(st)));
}

RelayServer::RelayServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Does not wait for the sessions to end: the posted work holds State by itself. The io_context
// must still exist at this point.
RelayServer::~RelayServer() { stop(); }

asio::ip::tcp::endpoint RelayServer::local_endpoint() const {
  asio::error_code ec;
  return state_->acceptor.local_endpoint(ec);
}

void RelayServer::stop() {
  asio::post(state_->io, [st = state_] {
    // Runs twice when stop() was called before the destructor; the second time finds nothing to
    // do.
    if (st->stopped) return;
    st->stopped = true;
    asio::error_code ignored;
    st->acceptor.close(ignored);
    // Owning pointers are gathered first: a Session's destructor erases it from `sessions`, which
    // must not happen during the walk. lock() gives null for a session whose destruction has
    // begun, and that one is passed over.
    std::vector<std::shared_ptr<Session>> all;
    for (auto* session : st->sessions) {
      if (auto alive = session->weak_from_this().lock()) all.push_back(std::move(alive));
    }
    for (auto& session : all) session->drop("the relay is shutting down");
  });
}

std::size_t RelayServer::connections() const { return state_->sessions.size(); }

}  // namespace talvex::relay
