// What a relay reads from clients and a client from relays and its settings: frames, the login
// and its challenge, relay URLs and login authorities. The first byte picks the parser.
#include <cstdlib>
#include <string_view>

#include "talvex/relay/protocol.hpp"
#include "talvex/relay/relay_url.hpp"

namespace wire = talvex::relay::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  switch (data[0] % 5) {
    case 0: {
      auto frame = wire::parse_frame(in);
      if (frame && *frame && (*frame)->size > in.size()) std::abort();
      break;
    }
    case 1: {
      // A login read and written again reads back the same.
      auto auth = wire::parse_auth(in);
      if (!auth) break;
      const auto frame = wire::encode_auth(*auth);
      auto back = wire::parse_auth(std::span(frame).subspan(wire::kHeaderSize));
      if (!back || back->id != auth->id || back->signature != auth->signature || back->authority != auth->authority)
        std::abort();
      break;
    }
    case 2: (void)wire::parse_challenge(in); break;
    case 3: {
      // A parsed URL's authority parses back to the same host and port.
      auto url = talvex::relay::parse_relay_url(text);
      if (url) {
        auto back = talvex::relay::parse_authority(url->authority());
        if (!back || back->host != url->host || back->port != url->port) std::abort();
      }
      break;
    }
    default: (void)talvex::relay::parse_authority(text); break;
  }
  return 0;
}
