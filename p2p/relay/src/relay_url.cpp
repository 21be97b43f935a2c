/*
 * Reads and writes the address of a relay, as a URL for the client's settings or as the host and
 * port named in a login. parse_relay_url() strips the scheme and passes the remainder to
 * split_host_port(), which parse_authority() uses too, so both accept the same hosts and give them
 * in lower case. They differ on a missing port: the URL gets the default one, the authority is
 * refused. Everything works on the text alone; no name is looked up.
 */
#include "talvex/relay/relay_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace talvex::relay {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char matters: tolower() is undefined for the negative values a plain char may
  // hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

bool is_v6(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// Checks length and characters, not whether the name exists; an IPv4 address passes as well. A
// colon is not allowed, which is what turns away an IPv6 address without brackets.
bool valid_dns_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
  });
}

// Plain TCP carries the login and the relayed packets in the clear: only a host that cannot
// be out on the internet may have it.
bool loopback_or_private(const std::string& host) {
  // The host must already be in lower case, as split_host_port() leaves it. Any other name is
  // refused, even one that resolves to a private address.
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168) ||
           (a >> 16) == (169u << 8 | 254);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const auto* b = v6.s6_addr;
    const bool loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    // Besides ::1, unique local fc00::/7 (the mask drops the lowest bit, so fc and fd both match)
    // and link-local fe80::/10.
    return loopback || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
  }
  return false;
}

Result<std::uint16_t> parse_port(std::string_view digits) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so "80x" is caught by `end`, and a
  // number too large for unsigned by `ec`. Zero is refused because HostPort uses it for a port not
  // given.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || value == 0 ||
      value > 65535)
    return fail("invalid port \"" + std::string(digits) + "\"");
  return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port"; port 0 in the result means "not given".
Result<HostPort> split_host_port(std::string_view text) {
  HostPort out;
  std::string_view port_text;
  bool has_port = false;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return fail("unclosed '[' in host");
    // For "[::1]:8443" the bracket closes at 4, so the host is the 3 characters "::1" and `rest`
    // is ":8443".
    out.host = lower(text.substr(1, close - 1));
    if (!is_v6(out.host)) return fail("invalid IPv6 address \"" + out.host + "\"");
    auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("unexpected text after IPv6 address");
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    // The last colon splits host from port. For "::1" that leaves ":" as the host, which
    // valid_dns_host() refuses.
    auto colon = text.rfind(':');
    auto host = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = text.substr(colon + 1);
      has_port = true;
    }
    if (!valid_dns_host(host)) return fail("invalid host \"" + std::string(host) + "\"");
    out.host = lower(host);
  }
  // Kept apart from an empty port_text: "host:" has a colon but no digits and is an error, while
  // "host" leaves the port at 0.
  if (has_port) {
    auto port = parse_port(port_text);
    if (!port) return fail(port.error());
    out.port = *port;
  }
  return out;
}

}  // namespace

// Only an IPv6 host contains a colon, and it needs the brackets to be told from its port. The port
// is written even when it is the default, as parse_authority() demands one.
std::string RelayUrl::authority() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string RelayUrl::str() const { return (tls ? "https://" : "http://") + authority(); }

Result<RelayUrl> parse_relay_url(std::string_view text) {
  RelayUrl url;
  std::string_view rest;
  if (starts_with_nocase(text, "https://")) {
    url.tls = true;
    rest = text.substr(8);
  } else if (starts_with_nocase(text, "http://")) {
    url.tls = false;
    rest = text.substr(7);
  } else {
    return fail("relay URL must start with https:// or http://");
  }
  // One closing slash is forgiven. A second one, a path, a query or a user name before '@' is
  // caught by the search below.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#@ \t") != std::string_view::npos)
    return fail("relay URL must be scheme://host[:port] only");
  auto hp = split_host_port(rest);
  if (!hp) return fail(hp.error().context("invalid relay URL"));
  url.host = std::move(hp->host);
  // Must follow split_host_port(), which has taken off the brackets and lowercased the host.
  if (!url.tls && !loopback_or_private(url.host)) {
    return fail("plain http:// relay URLs are for loopback and private addresses only; use https:// for \"" +
                url.host + "\"");
  }
  url.port = hp->port == 0 ? kDefaultRelayPort : hp->port;
  return url;
}

Result<HostPort> parse_authority(std::string_view authority) {
  auto hp = split_host_port(authority);
  if (!hp) return hp;
  if (hp->port == 0) return fail("authority without a port");
  return hp;
}

}  // namespace talvex::relay
