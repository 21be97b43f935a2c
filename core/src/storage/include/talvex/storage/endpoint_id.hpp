#pragma once
// Endpoint ids (Ed25519 public keys) as the store writes and reads them: written as 64
// lower-case hexadecimal digits, read with the program's one endpoint-id parser.
#include <string>
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::storage {

using EndpointId = records::EndpointId;

inline std::string endpoint_id_text(const EndpointId& id) { return records::endpoint_id_hex(id); }

// The parser's answer as a result, for the store's error paths.
inline Result<EndpointId> parse_endpoint_id(std::string_view text) {
  if (auto id = records::parse_endpoint_id(text)) return *id;
  return fail("not an endpoint id");
}

}  // namespace talvex::storage
