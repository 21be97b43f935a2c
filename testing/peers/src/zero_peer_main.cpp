// The directory ("zero peer") for tests and local runs: keeps the public address record of
// each device that deposits one and hands it out by endpoint id.
#include "serve.hpp"
#include "stores.hpp"

int main(int argc, char** argv) {
  talvex::testing::DirectoryStore store;
  return talvex::testing::run_peer(
      "talvex-zero-peer", argc, argv, talvex::records::kDirAlpn,
      [&store](const talvex::p2p::EndpointId& caller, std::span<const std::uint8_t> body) {
        return store.handle_bytes(caller, body);
      });
}
