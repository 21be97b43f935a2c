/*
 * Sends single requests to the directory peer and turns its answers into records, addresses or
 * errors. Lookups go through a temporary endpoint in directory_request, while a deposit uses the
 * caller's main endpoint; both meet in dir_exchange. Whatever a lookup returns is verified and
 * matched to the requested id before its address is used. refresh_friend_addr puts the cached
 * record first and the directory second, and treats a failed lookup as no news.
 */
#include "talvex/discovery/directory.hpp"

#include "talvex/codec/frame.hpp"
#include "talvex/discovery/exchange.hpp"
#include "talvex/log.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::discovery {

using records::DirRequest;
using records::DirResponse;
using records::SignedAddr;

std::optional<p2p::EndpointId> zero_peer_id() {
  return records::endpoint_id_from_env(kZeroPeerVariable, kBuiltinZeroPeer);
}

asio::awaitable<Result<DirResponse>> dir_exchange(p2p::Connection& connection,
                                                  const DirRequest& request) {
  // The compact writer cannot fail, so "encode request" has no path here.
  // Arguments are named locals: GCC 12 mishandles temporaries inside co_await expressions.
  auto encoded = records::encode_dir_request(request);
  std::string too_big = "directory response too big: ";
  // The limit applies to the announced length, so an oversized answer fails before its body is
  // read.
  auto body = co_await frame_exchange(connection, std::move(encoded), codec::kDirectoryResponseLimit,
                                      std::move(too_big));
  if (!body) co_return unexpected(std::move(body).error());
  // Choked and Error decode as ordinary values here; the callers turn them into failures through
  // answer_failure.
  co_return decoded_response(records::decode_dir_response(*body));
}

asio::awaitable<Result<DirResponse>> directory_request(const Reach& reach,
                                                       const p2p::EndpointId& zero_peer,
                                                       DirRequest request) {
  // A copy, since the options in reach are the shared base for every temporary endpoint.
  auto options = reach.endpoint_options;
  options.secret_key.reset();  // a fresh anonymous id for every lookup
  options.alpns.clear();
  auto bound = p2p::Endpoint::bind(reach.executor, std::move(options));
  if (!bound) co_return fail(std::move(bound).error().context("bind temp endpoint"));
  p2p::Endpoint endpoint = std::move(bound).value();

  auto addr = service_addr(reach, zero_peer);
  std::string alpn = records::kDirAlpn;
  auto connected = co_await endpoint.connect(std::move(addr), std::move(alpn));
  if (!connected) co_return fail(std::move(connected).error().context("connect to directory peer"));
  // Held instead of returned at once, so the endpoint is also closed after a failed exchange.
  Result<DirResponse> outcome = co_await dir_exchange(*connected, request);
  connected = Result<p2p::Connection>(p2p::Connection{});  // release the connection's handle
  co_await endpoint.close();
  co_return outcome;
}

namespace {

// Binds the shared template to the directory's two refusal types. A Choked answer with
// retry_after_ms 500 becomes "directory busy, retry in 500ms". The call is qualified because this
// function hides the template's name.
Error answer_failure(const DirResponse& response, const char* request) {
  return discovery::answer_failure<records::dir::Choked, records::dir::Error>(response, "directory",
                                                                              request);
}

// Keeps the decoded body beside the envelope, so refresh_friend_addr can read expiry and address
// without verifying again.
struct VerifiedRecord {
  SignedAddr record;
  records::AddrBody body;
};

// What lookup_on_directory gives, with the body its check decoded.
asio::awaitable<Result<std::optional<VerifiedRecord>>> lookup_verified(const Reach& reach,
                                                                     const p2p::EndpointId& zero_peer,
                                                                     const p2p::EndpointId& id) {
  DirRequest get = records::dir::Get{id};
  auto answer = co_await directory_request(reach, zero_peer, std::move(get));
  if (!answer) co_return unexpected(std::move(answer).error());
  DirResponse response = std::move(answer).value();
  if (auto* rec = std::get_if<records::dir::Record>(&response)) {
    auto body = records::verify_addr_record(rec->record);
    if (!body) {
      co_return fail(std::move(body).error().context("directory returned a record that failed verification"));
    }
    // Verification alone does not tie the record to the request: another peer's valid record would
    // pass it and give the wrong address for this id.
    if (body->endpoint_id != id) co_return fail("directory returned a record for a different id");
    // An expired record counts as not found, not as an error. The expiry second itself is still
    // alive: with expiry 1000, the record is kept at 1000 and dropped at 1001.
    if (records::expires_at(*body) < records::unix_now()) co_return std::optional<VerifiedRecord>{};
    co_return std::optional<VerifiedRecord>{
        VerifiedRecord{std::move(rec->record), std::move(body).value()}};
  }
  if (std::holds_alternative<records::dir::NotFound>(response)) co_return std::optional<VerifiedRecord>{};
  co_return fail(answer_failure(response, "Get"));
}

}  // namespace

asio::awaitable<Result<std::optional<SignedAddr>>> lookup_on_directory(const Reach& reach,
                                                                      const p2p::EndpointId& zero_peer,
                                                                      const p2p::EndpointId& id) {
  auto found = co_await lookup_verified(reach, zero_peer, id);
  if (!found) co_return unexpected(std::move(found).error());
  // Success without a record: the directory has none, or only an expired one.
  if (!*found) co_return std::optional<SignedAddr>{};
  co_return std::optional<SignedAddr>{std::move((*found)->record)};
}

asio::awaitable<Result<void>> put_on_directory(p2p::Endpoint& main, const Reach& reach,
                                               const p2p::EndpointId& zero_peer, SignedAddr record) {
  auto addr = service_addr(reach, zero_peer);
  std::string alpn = records::kDirAlpn;
  auto connected = co_await main.connect(std::move(addr), std::move(alpn));
  if (!connected) co_return fail(std::move(connected).error().context("connect to directory peer"));
  const DirRequest put = records::dir::Put{std::move(record)};
  // Only the connection is local to this call; the main endpoint belongs to the caller and stays
  // open.
  auto answer = co_await dir_exchange(*connected, put);
  if (!answer) co_return unexpected(std::move(answer).error());
  const DirResponse& response = *answer;
  if (std::holds_alternative<records::dir::PutOk>(response)) co_return Result<void>{};
  co_return fail(answer_failure(response, "Put"));
}

// Takes its arguments by value: they live in the coroutine frame, so the references handed to
// put_on_directory stay valid across its suspensions.
asio::awaitable<void> publish_to_directory(p2p::Endpoint main, Reach reach, SignedAddr record) {
  const auto zero = zero_peer_id();
  if (!zero) co_return;
  auto put = co_await put_on_directory(main, reach, *zero, std::move(record));
  if (!put) log::get("talvex_core::net")->debug("directory publish failed: {}", put.error().full());
}

asio::awaitable<RefreshOutcome> refresh_friend_addr(const Reach& reach,
                                                    const p2p::EndpointId& friend_id,
                                                    std::optional<SignedAddr> cached,
                                                    std::int64_t now) {
  std::optional<p2p::EndpointAddr> remembered;
  if (cached) {
    auto body = records::verify_addr_record(*cached);
    // A cached record that fails verification or belongs to another id is ignored entirely, even
    // as a fallback.
    if (body && body->endpoint_id == friend_id) {
      if (auto addr = endpoint_addr_from_record(*body)) {
        // The record stays empty because the caller already has it; only one from the directory is
        // returned as fresh. With expiry 1000, now = 1000 ends here without a lookup, while 1001
        // keeps the address and asks the directory.
        if (now <= records::expires_at(*body)) co_return RefreshOutcome{std::nullopt, std::move(addr)};
        remembered = std::move(addr);
      }
    }
  }
  if (auto zero = zero_peer_id()) {
    auto found = co_await lookup_verified(reach, *zero, friend_id);
    // A failed lookup is only logged, and control falls through to the remembered address.
    if (!found) {
      log::get("talvex_core::discovery")
          ->debug("directory lookup for {} failed: {}", records::endpoint_id_hex(friend_id),
                  found.error().full());
    } else if (*found && now <= records::expires_at((*found)->body)) {
      // A record without a usable address is dropped too, leaving the fallback below.
      if (auto addr = endpoint_addr_from_record((*found)->body)) {
        co_return RefreshOutcome{std::move((*found)->record), std::move(addr)};
      }
    }
  }
  // Both fields are empty when the cache gave no address either.
  co_return RefreshOutcome{std::nullopt, std::move(remembered)};
}

}  // namespace talvex::discovery
