/*
 * Parses invite links into a username or an endpoint id, builds such links, and keeps one pending
 * invite for later. Parsing strips a known prefix, drops query and fragment, decodes percent
 * escapes and then decides between name and id. The pending slot holds canonical text rather than
 * the link, and a mutex guards it across threads.
 */
#include "talvex/app/invite_link.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "talvex/app/white_space.hpp"

namespace talvex::app {
namespace {

std::string with_domain(std::string_view scheme, std::string_view rest) {
  std::string s(scheme);
  s += invite_web_domain;
  s += rest;
  return s;
}

// The prefixes the parser strips, in the order they are tried.
const std::array<std::string, 5>& add_prefixes() {
  static const std::array<std::string, 5> prefixes{
      "talvex://add/",
      with_domain("https://", "/add/"),
      with_domain("https://www.", "/add/"),
      with_domain("http://", "/add/"),
      with_domain("http://www.", "/add/"),
  };
  return prefixes;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must be present: "%40bob" becomes "@bob" (4 * 16 + 0 = 64), while a cut-off
    // "%4" at the end or a "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct PendingSlot {
  std::mutex mutex;
  std::optional<std::string> text;
};

PendingSlot& pending_slot() {
  static PendingSlot slot;
  return slot;
}

}  // namespace

bool is_invite_link(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.starts_with("talvex://")) return true;
  for (std::string_view scheme : {"https://", "http://", "https://www.", "http://www."}) {
    if (t.starts_with(with_domain(scheme, "/add"))) return true;
  }
  return false;
}

std::optional<InviteTarget> parse_invite_link(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  bool matched = false;
  for (const auto& prefix : add_prefixes()) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;

  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the value instead of ending
  // it.
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
    rest = rest.substr(0, cut);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  // Decoded escapes can form bytes that are not valid UTF-8, so the text is repaired before use.
  // Trimming again catches white space that was escaped, such as "%20".
  const std::string decoded = utf8_lossy(percent_decode(rest));
  const std::string_view value = trim_white_space(decoded);
  if (value.empty()) return std::nullopt;

  // A leading "@" settles it as a name, even if the rest would read as an endpoint id.
  if (value.front() == '@') {
    const std::string_view name = trim_white_space(value.substr(1));
    if (name.empty()) return std::nullopt;
    return InviteTarget::Name{std::string(name)};
  }
  // The id is tried before the bare name, so a username that also reads as an id needs its "@".
  if (auto id = storage::parse_endpoint_id(value)) return InviteTarget::Id{*id};
  // A username given without "@".
  return InviteTarget::Name{std::string(value)};
}

std::string canonical_invite_text(const InviteTarget& target) {
  if (const auto* name = std::get_if<InviteTarget::Name>(&target.value)) return "@" + name->username;
  return storage::endpoint_id_text(std::get<InviteTarget::Id>(target.value).id);
}

// Leading "@" signs are dropped and one is put back, so "bob" and "@bob" give the same link. A
// missing name, or one made only of "@", falls back to the endpoint id.
std::string make_invite_link(std::optional<std::string_view> username, std::string_view endpoint_id) {
  std::string_view name = username.value_or(std::string_view{});
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  if (!name.empty()) return with_domain("https://", "/add/@") + std::string(name);
  return with_domain("https://", "/add/") + std::string(endpoint_id);
}

// The slot holds one invite: a newer one replaces one not yet taken.
void store_pending_invite(std::string canonical) {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  slot.text = std::move(canonical);
}

std::optional<std::string> take_pending_invite_text() {
  auto& slot = pending_slot();
  std::lock_guard lock(slot.mutex);
  // The exchange empties the slot under the lock, so each stored invite is handed out once. A
  // plain move would leave the optional engaged.
  return std::exchange(slot.text, std::nullopt);
}

// A link that does not parse leaves an invite already waiting untouched.
bool set_pending_invite(std::string_view link) {
  const auto target = parse_invite_link(link);
  if (!target) return false;
  store_pending_invite(canonical_invite_text(*target));
  return true;
}

}  // namespace talvex::app
