#pragma once
// The in-process update seeder: serves the running executable and its verified manifest
// (<name>.manifest beside it) to friends over "talvex-update/0". Every stream of a connection
// is answered, one request each. The executable is read and hashed once and shared by every
// answer; ranges are written straight from it, never copied per request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "talvex/codec/writer.hpp"
#include "talvex/error.hpp"
#include "talvex/net/channel.hpp"
#include "talvex/net/net_types.hpp"
#include "talvex/p2p/connection.hpp"
#include "talvex/update/manifest.hpp"
#include "talvex/update/protocol.hpp"
#include "talvex/update_client/async.hpp"

namespace talvex::update_seeder {

inline constexpr std::uint32_t kMaxRequestLen = 1024;
inline constexpr std::uint32_t kMaxRangeLen = 8388608;
inline constexpr std::uint64_t kMaxWholeBinary = 209715200;

struct SeederLimits {
  // Answers being built and sent at once, over all connections; a request beyond them gets
  // Choked with a delay drawn from [choke_min, choke_max).
  std::size_t transfers = 4;
  // Streams of one connection served at once; further streams wait to be taken.
  std::size_t streams_per_connection = 2;
  // Streams of one peer served at once over all its connections; further ones wait likewise.
  std::size_t streams_per_peer = 4;
  // Time for the peer to take one answer; a peer that stalls longer loses its connection.
  std::chrono::milliseconds transfer_limit{60000};
  std::chrono::milliseconds choke_min{15000};
  std::chrono::milliseconds choke_max{45000};
};

// The stream slots of each peer that has streams being served, shared by its connections.
class PeerStreams {
 public:
  std::shared_ptr<update_client::AsyncSemaphore> of(const p2p::EndpointId& peer, std::size_t permits);

 private:
  std::mutex mutex_;
  std::map<p2p::EndpointId, std::weak_ptr<update_client::AsyncSemaphore>> slots_;
};

// Loaded once and shared read-only by every connection.
struct SeederState {
  std::string version;
  std::shared_ptr<const update::ManifestEnvelope> envelope;
  // A read-only view of the executable, kept alive by `executable_owner`: a mapping of the
  // file when loaded from disk, or bytes in hand.
  std::span<const std::uint8_t> executable;
  std::shared_ptr<const void> executable_owner;
  update::Sha256 sha256{};
  std::shared_ptr<update_client::AsyncSemaphore> transfers;
  std::shared_ptr<PeerStreams> peer_streams = std::make_shared<PeerStreams>();
};

// Reads and verifies the manifest (freshness is not looked at: clients judge it), maps the
// executable and checks its SHA-256 against the manifest.
Result<SeederState> load_seeder_manifest(const std::filesystem::path& exe, const std::filesystem::path& manifest);

// A state from bytes already in hand; `sha256` is taken as given.
SeederState make_seeder_state(std::string version, update::ManifestEnvelope envelope,
                              std::vector<std::uint8_t> executable, const update::Sha256& sha256,
                              const SeederLimits& limits = {});

// An encoded answer: `head`, then `data` (a view into the shared executable, or empty), then
// `tail`. Together they are one encoded UpdateResponse.
struct SeederAnswer {
  codec::Bytes head;
  std::span<const std::uint8_t> data;
  codec::Bytes tail;
  std::size_t size() const { return head.size() + data.size() + tail.size(); }
};

// Never fails: every refusal is an Error answer.
SeederAnswer answer_update_request(const update::UpdateRequest& request, const SeederState& state);

// Serves every stream of one incoming connection until it ends; errors are only logged.
asio::awaitable<void> serve_update_stream(p2p::Connection connection, p2p::EndpointId remote, SeederState state,
                                          SeederLimits limits = {});

// The seeder task: loads the state on `slow` (it hashes the whole executable; a failure is logged
// as "update seeder exited: ..."), then serves each connection handed over until the channel closes.
asio::awaitable<void> run_update_seeder(net::Receiver<net::SeederConnection> connections,
                                        std::filesystem::path exe, std::filesystem::path manifest,
                                        asio::any_io_executor slow, SeederLimits limits = {});

}  // namespace talvex::update_seeder
