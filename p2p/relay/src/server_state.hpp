#pragma once
// What the sessions of one relay server share. Everything runs on the io_context's one thread.
#include <asio/ip/tcp.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "talvex/relay/endpoint_id.hpp"
#include "talvex/relay/relay_server.hpp"
#include "tls_stream.hpp"

namespace talvex::relay {

class Session;

struct IdHash {
  std::size_t operator()(const EndpointId& id) const {
    std::size_t h;
    static_assert(sizeof h <= sizeof id);
    std::memcpy(&h, id.data(), sizeof h);  // ids are public keys: uniformly spread
    return h;
  }
};

struct RelayServer::State : std::enable_shared_from_this<RelayServer::State> {
  State(asio::io_context& io, RelayServerConfig cfg) : io(io), config(std::move(cfg)), acceptor(io) {}

  // Whether a client's proof naming `host` was meant for this relay.
  bool name_allowed(const std::string& host) const;

  // The address connections are counted under (IPv4-mapped IPv6 as IPv4).
  static asio::ip::address source_of(const asio::ip::tcp::socket& socket);

  asio::io_context& io;
  RelayServerConfig config;
  std::shared_ptr<TlsCredentials> tls;
  asio::ip::tcp::acceptor acceptor;
  std::unordered_map<EndpointId, std::shared_ptr<Session>, IdHash> clients;  // logged-in clients
  std::unordered_set<Session*> sessions;                                     // including those logging in
  std::map<asio::ip::address, std::size_t> per_address;                      // connections by source
  bool stopped = false;
};

}  // namespace talvex::relay
