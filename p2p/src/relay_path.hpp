#pragma once
// A relay as a packet path. QUIC runs end to end through it; the relay only sees datagrams and the
// endpoint ids they are addressed to. Each peer reached through a relay gets a synthetic IPv6
// address in fd00::/8, made from the relay's slot and the peer's id, so that ngtcp2's paths work
// as they do over UDP.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "packet_path.hpp"
#include "talvex/error.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/p2p/endpoint_id.hpp"
#include "talvex/relay/relay_client.hpp"
#include "talvex/relay/relay_url.hpp"

namespace talvex::p2p::detail {

class RelayPath : public PacketPath {
 public:
  // Runs on the relay client's strand for each datagram the relay forwards.
  using Receiver = std::function<void(RelayPath& path, const NetAddr& remote,
                                      std::span<const std::uint8_t> datagram)>;
  using StateFn = std::function<void(RelayPath& path)>;
  // Runs on the relay client's strand when the relay says `id` is not connected to it.
  using AbsentFn = std::function<void(RelayPath& path, const EndpointId& id)>;

  RelayPath(asio::any_io_executor ex, relay::RelayUrl url, std::uint8_t slot, const EndpointId& own,
            std::shared_ptr<const SecretKey> seed, std::string trust_file,
            std::optional<RelayTimers> timers, Receiver receiver, StateFn on_state, AbsentFn on_absent);
  ~RelayPath() override;
  RelayPath(const RelayPath&) = delete;
  RelayPath& operator=(const RelayPath&) = delete;

  // Starts the client if it is not running.
  Result<void> open();
  // Stops the client; open() starts it again.
  void close();
  bool connected() const { return connected_; }
  const relay::RelayUrl& url() const { return url_; }
  // The synthetic address of `id` on this relay; remembered so that packets to it find the id.
  NetAddr address_of(const EndpointId& id);
  // The same without remembering it.
  NetAddr synthetic(const EndpointId& id) const;
  // How long until the client has gone `d` without a datagram either way; none while it is not running.
  std::optional<std::chrono::milliseconds> idle_left(std::chrono::milliseconds d) const;
  // The local addresses changed to `live`: a client whose connection left from one no longer
  // among them, or that is not connected, connects again at once; the others are roused.
  void renew(const std::vector<asio::ip::address>& live);
  // Runs `fn` once what was sent before this call has gone to the relay as far as it goes
  // without waiting (RelayClient::after_queued).
  void after_queued(std::function<void()> fn);
  // The client's signs (RelayClient::tell): sign::Wanted, kept for a client started later;
  // sign::WayBack; sign::PeerLost.
  void want(bool wanted);
  void rouse();
  void check_link();

  const NetAddr& local() const override { return local_; }
  SendStatus send(const NetAddr& remote, std::span<const std::uint8_t> data,
                  std::size_t segment) override;
  void when_writable(std::function<void()> fn) override;
  std::size_t max_segments() const override { return 64; }
  bool relayed() const override { return true; }
  void hurry(std::chrono::steady_clock::time_point until) override;
  void unanswered(std::chrono::steady_clock::time_point since) override;

 private:
  std::optional<EndpointId> id_at(const NetAddr& a) const;
  void touch();

  asio::any_io_executor ex_;
  relay::RelayUrl url_;
  std::uint8_t slot_;
  std::shared_ptr<const SecretKey> seed_;
  std::string trust_file_;
  std::optional<RelayTimers> timers_;
  Receiver receiver_;
  StateFn on_state_;
  AbsentFn on_absent_;
  NetAddr local_;
  std::atomic<bool> connected_{false};
  std::atomic<std::int64_t> last_active_{0};
  bool wanted_ = false;  // under client_mu_

  mutable std::mutex client_mu_;
  std::optional<relay::RelayClient> client_;

  // Synthetic address (16 bytes + port) -> id, for every peer seen or dialled on this relay.
  mutable std::mutex ids_mu_;
  std::unordered_map<std::string, EndpointId> ids_;
};

}  // namespace talvex::p2p::detail
