/*
 * Turns the relay's command line into an Options value or a request for the help text.
 * parse_options walks the arguments as flag and value pairs and returns at the first error, with
 * number() and listen_address() checking the values that need it. Fields start from the defaults
 * of Options and RelayServerConfig, so a flag that is not given leaves its field alone. The one
 * rule that spans two flags is checked after the loop.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>

namespace talvex::relay {
namespace {

// Accepts plain decimal digits only. from_chars skips no leading space and takes no sign for an
// unsigned type, and a value beyond 64 bits comes back as an error in `ec`.
Result<std::uint64_t> number(const std::string& flag, const std::string& text, std::uint64_t min) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text: "10s" parses as 10 but stops at the "s".
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < min)
    return fail(flag + " needs a whole number of at least " + std::to_string(min) + ", not \"" + text + "\"");
  return v;
}

// "ADDRESS:PORT", "[V6]:PORT", or a bare port (all addresses).
Result<asio::ip::tcp::endpoint> listen_address(const std::string& text) {
  std::string host, port;
  // Brackets are looked for first because an IPv6 address has colons of its own. In "[::1]:7443"
  // the "]:" is at index 4, so the host is the 3 characters from index 1, "::1", and the port
  // starts at index 6.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string::npos) return fail("--listen: write an IPv6 address as [ADDRESS]:PORT");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
    // The last colon splits the text, so "::1:7443" still gives host "::1", while a lone "::1"
    // gives host ":" and is refused below as no IP address.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  } else {
    port = text;
  }
  // Port 0 is allowed and asks the system for any free port. The upper bound must be checked
  // before the cast to 16 bits, which would turn 65536 into 0.
  auto p = number("--listen", port, 0);
  if (!p || *p > 65535) return fail("--listen: invalid port \"" + port + "\"");
  // A bare port gets here, and so do ":7443" and "[]:7443".
  if (host.empty()) return asio::ip::tcp::endpoint(asio::ip::address_v6::any(), static_cast<std::uint16_t>(*p));
  asio::error_code ec;
  // make_address parses literals and looks nothing up, so a host name such as "localhost" is an
  // error.
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return fail("--listen: \"" + host + "\" is not an IP address");
  return asio::ip::tcp::endpoint(addr, static_cast<std::uint16_t>(*p));
}

}  // namespace

// The defaults quoted in this text are written by hand, so a changed default or a new flag has to
// be entered here too.
std::string help_text() {
  return R"(talvex-relay: relay server for Talvex endpoints.

Endpoints that cannot reach each other directly keep a connection to a relay and send their
(end-to-end encrypted) QUIC packets through it, addressed by endpoint id. Each client proves
its id by signing a challenge with its key; the relay never sees message contents.

Usage: talvex-relay [options]

  --listen ADDRESS:PORT  where to listen (default [::]:7443, which takes IPv4 too;
                         e.g. 0.0.0.0:7443, 127.0.0.1:0 for any free port, [::1]:7443)
  --cert FILE            PEM certificate chain, leaf first: serve TLS (https:// URLs)
  --key FILE             PEM private key of that certificate
                         Without --cert/--key the relay speaks plain TCP (http:// URLs),
                         for loopback and private test networks only.
  --name HOST            a host name clients use for this relay (repeatable). Logins are
                         bound to the name the client dialled; by default the names in
                         the certificate are accepted (without TLS: any name).
  --max-clients N        connections at once, logging in or logged in (default 10000)
  --max-per-address N    connections at once from one IP address (default 32)
  --rate BYTES           bytes per second one client may send (default 4194304)
  --burst BYTES          short bursts above the rate (default 1048576)
  --queue FRAMES         frames waiting for one client; more are dropped, as a router
                         drops packets (default 1024)
  --queue-bytes BYTES    the same limit in bytes (default 262144)
  --queue-memory BYTES   bytes waiting for all clients together; each client may fill
                         its share of it (default 33554432)
  --stall-timeout SECS   drop a client that does not read: one write to it took this
                         long (default 10)
  --auth-timeout SECS    time to finish TLS and the login (default 5)
  --idle-timeout SECS    drop a client that sent nothing for this long (default 60)
  --port-file FILE       write the port listened on to FILE (useful with port 0)
  --log-level LEVEL      trace, debug, info, warn, error or off (default info)
  --help                 show this text

Logs go to standard error: start-up, the listening address, each client's login and
disconnect (with the first 8 hex digits of its id), refused logins and dropped clients.
Datagram contents are never logged. Stop with SIGINT or SIGTERM.

Example: talvex-relay --listen 0.0.0.0:7443 --cert fullchain.pem --key privkey.pem
)";
}

Result<std::variant<Options, ShowHelp>> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Help wins as soon as it is reached, whatever follows it, but an error in an earlier argument
    // is returned first.
    if (flag == "--help" || flag == "-h") return std::variant<Options, ShowHelp>(ShowHelp{});
    // Every other flag takes a value, so a last argument standing alone is an error. rfind with
    // position 0 tests only for the prefix, which picks the message: "--rate" needs a value, "foo"
    // is an unknown argument.
    if (i + 1 >= args.size()) return fail(flag.rfind("--", 0) == 0 ? flag + " needs a value" : "unknown argument \"" + flag + "\"");
    // The next argument is taken as the value even if it looks like a flag: "--port-file --help"
    // names a file "--help". The extra increment keeps the loop from reading it again as a flag.
    const std::string& value = args[++i];
    auto set_number = [&](auto& field, std::uint64_t min) -> Result<> {
      // `field` is a reference, so its type has to be stripped of that before the cast below. The
      // minimum is the caller's and is quoted in the error.
      auto v = number(flag, value, min);
      if (!v) return fail(v.error());
      field = static_cast<std::remove_reference_t<decltype(field)>>(*v);
      return {};
    };
    auto set_seconds = [&](std::chrono::milliseconds& field) -> Result<> {
      auto v = number(flag, value, 1);
      if (!v) return fail(v.error());
      // The field counts milliseconds and the conversion is implicit: "5" is stored as 5000ms.
      // With a minimum of 1, a timeout of zero cannot be given.
      field = std::chrono::seconds(*v);
      return {};
    };
    // Stays a success for the branches that only store text; the numeric ones assign to it, and a
    // single check after the chain returns their error.
    Result<> r;
    if (flag == "--listen") {
      auto ep = listen_address(value);
      if (!ep) return fail(ep.error());
      o.server.listen = *ep;
    } else if (flag == "--cert") {
      o.server.cert_file = value;
    } else if (flag == "--key") {
      o.server.key_file = value;
    } else if (flag == "--name") {
      // Names add up over repeated flags; for the other options the last one given replaces those
      // before it.
      o.server.names.push_back(value);
    } else if (flag == "--max-clients") {
      r = set_number(o.server.max_clients, 1);
    } else if (flag == "--max-per-address") {
      r = set_number(o.server.max_per_address, 1);
    } else if (flag == "--queue-bytes") {
      r = set_number(o.server.client_queue_bytes, 2048);
    } else if (flag == "--queue-memory") {
      r = set_number(o.server.queue_memory, 2048);
    } else if (flag == "--rate") {
      r = set_number(o.server.rate_bytes_per_second, 1);
    } else if (flag == "--burst") {
      r = set_number(o.server.burst_bytes, 1600);
    } else if (flag == "--queue") {
      r = set_number(o.server.client_queue, 1);
    } else if (flag == "--auth-timeout") {
      r = set_seconds(o.server.auth_timeout);
    } else if (flag == "--stall-timeout") {
      r = set_seconds(o.server.stall_timeout);
    } else if (flag == "--idle-timeout") {
      r = set_seconds(o.server.idle_timeout);
    } else if (flag == "--port-file") {
      o.port_file = value;
    } else if (flag == "--log-level") {
      static const char* levels[] = {"trace", "debug", "info", "warn", "error", "off"};
      // Checked here because spdlog's from_str, which main() calls with this value, answers an
      // unknown name with "off" and would silence the log without a word.
      if (std::find(std::begin(levels), std::end(levels), value) == std::end(levels))
        return fail("--log-level: unknown level \"" + value + "\"");
      o.log_level = value;
    } else {
      return fail("unknown option \"" + flag + "\" (see --help)");
    }
    if (!r) return fail(r.error());
  }
  // Done after the loop since the two flags may come in either order. An empty value counts as not
  // given.
  if (o.server.cert_file.empty() != o.server.key_file.empty()) return fail("--cert and --key go together");
  return std::variant<Options, ShowHelp>(std::move(o));
}

}  // namespace talvex::relay
