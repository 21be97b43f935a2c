#pragma once
// Invite links: "talvex://add/<id or username>" and the web form on the product's domain.
// A received link never adds a friend; it fills the add-friend form for the user to confirm.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "talvex/storage/endpoint_id.hpp"

namespace talvex::app {

// The product's web domain (reserved for examples until a public deployment exists).
inline constexpr std::string_view invite_web_domain = "talvex.example";

inline constexpr std::string_view kInviteHint = "From an invite link — review and tap Add.";

// Whom an invite names: a username or an endpoint id.
struct InviteTarget {
  struct Name {
    std::string username;  // without "@"
    bool operator==(const Name&) const = default;
  };
  struct Id {
    storage::EndpointId id;
    bool operator==(const Id&) const = default;
  };
  std::variant<Name, Id> value;

  InviteTarget(Name n) : value(std::move(n)) {}
  InviteTarget(Id i) : value(std::move(i)) {}
  bool operator==(const InviteTarget&) const = default;
};

// Quick test for command-line arguments; looser than the parser.
bool is_invite_link(std::string_view text);

std::optional<InviteTarget> parse_invite_link(std::string_view text);

// "@" + username, or the id as 64 lower-case hexadecimal digits.
std::string canonical_invite_text(const InviteTarget& target);

// The shareable link: the username form when a username remains after dropping leading "@".
std::string make_invite_link(std::optional<std::string_view> username, std::string_view endpoint_id);

// The process-wide slot for a link that the UI cannot take yet; a newer text replaces an older.
void store_pending_invite(std::string canonical);
std::optional<std::string> take_pending_invite_text();

// Parses the link and, when it parses, stores its canonical text in the slot.
bool set_pending_invite(std::string_view link);

}  // namespace talvex::app
