// The username registry ("name peer") for tests and local runs.
#include "serve.hpp"
#include "stores.hpp"

int main(int argc, char** argv) {
  talvex::testing::NameRegistry registry;
  return talvex::testing::run_peer(
      "talvex-name-peer", argc, argv, talvex::records::kNamesAlpn,
      [&registry](const talvex::p2p::EndpointId& caller, std::span<const std::uint8_t> body) {
        return registry.handle_bytes(caller, body);
      });
}
