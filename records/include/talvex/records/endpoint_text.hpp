#pragma once
// Endpoint ids written as text: exactly 64 bytes are lower-case hex, any other text is
// base32 (RFC 4648 alphabet, no padding, case-insensitive).
#include <optional>
#include <string>
#include <string_view>

#include "talvex/records/keys.hpp"

namespace talvex::records {

// Nothing unless the text gives 32 bytes that decompress to a curve point.
std::optional<EndpointId> parse_endpoint_id(std::string_view text);

std::string endpoint_id_hex(const EndpointId& id);

// The id named by environment variable `variable` (trimmed of Unicode white space), or else
// the built-in id; nothing only when neither parses.
std::optional<EndpointId> endpoint_id_from_env(const char* variable, std::string_view builtin_hex);

}  // namespace talvex::records
