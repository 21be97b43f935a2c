/*
 * Asks a username registry to record a signed claim or to return the claim held for a name.
 * register_name and resolve_name build the request and judge the answer; both go through
 * connect_name_peer, which dials over the caller's endpoint or a temporary one and runs
 * name_exchange under a time limit. Bind, connect and timeout failures get the kind Unreachable,
 * which registry_unreachable tests for, while a refusal keeps its own text. Secret keys passed by
 * value are wiped in each function that receives them, since every copy would otherwise stay in
 * memory.
 */
#include "talvex/name_client/name_client.hpp"

#include <sodium.h>

#include <atomic>
#include <memory>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "talvex/codec/frame.hpp"
#include "talvex/discovery/exchange.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::name_client {

using records::NameRequest;
using records::NameResponse;
namespace names = records::names;

namespace {

// Owns a copy of the identity key and wipes it when it goes.
struct KeyCopy {
  std::optional<p2p::SecretKey> key;
  explicit KeyCopy(std::optional<p2p::SecretKey> k) : key(std::move(k)) {}
  // Not copyable, so no second set of key bytes arises unless a caller copies `key` itself, as the
  // endpoint options do.
  KeyCopy(const KeyCopy&) = delete;
  KeyCopy& operator=(const KeyCopy&) = delete;
  // The optional's own destructor would leave the bytes behind. A KeyCopy lives in the coroutine
  // frame, so this runs on each co_return and also when the frame is destroyed early.
  ~KeyCopy() {
    if (key) sodium_memzero(key->data(), key->size());
  }
};

// Words an answer that is not the one wanted: Choked{1500} becomes "registry busy, retry in
// 1500ms", an Error gives its own text, and another variant is named as an unexpected response to
// `request`.
Error answer_failure(const NameResponse& response, const char* request) {
  return discovery::answer_failure<names::Choked, names::Error>(response, "registry", request);
}

// Failing to reach the registry, unlike its refusal, is a kind the app branches on.
Error unreachable(Error cause, std::string context) {
  return std::move(cause).context(std::move(context)).with_kind(ErrorKind::Unreachable);
}

std::string no_answer_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // Whole seconds are shown as such: 2000 gives "2s", while 300 gives "300ms" and 1500 gives
  // "1500ms".
  return "registry did not answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms");
}

// The exchange, ended by closing the connection once `limit` has passed without an answer.
asio::awaitable<Result<NameResponse>> exchange_within(p2p::Connection connection, const NameRequest& request,
                                                      std::chrono::milliseconds limit) {
  // Shared with the timer's handler, which may still run after this coroutine has returned.
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  // The handler holds the timer, so the timer outlives its own wait, and a handle on the
  // connection, so there is something to close. Cancelling reaches it as an error code, and it
  // then leaves the connection alone.
  timer->async_wait([timer, timed_out, connection](const asio::error_code& ec) mutable {
    if (ec) return;
    timed_out->store(true);
    connection.close(0, "no answer");
  });
  auto outcome = co_await name_exchange(connection, request);
  timer->cancel();
  // Closing the connection makes the exchange fail with an error of its own, so the flag is looked
  // at first to report the timeout instead. If the limit passes just as an answer arrives, the
  // timeout wins.
  if (timed_out->load()) co_return fail(Error(ErrorKind::Unreachable, no_answer_text(limit)));
  co_return outcome;
}

}  // namespace

std::optional<p2p::EndpointId> name_peer_id() { return records::endpoint_id_from_env(kNamePeerVariable, ""); }

bool registry_unreachable(const Error& error) { return error.kind() == ErrorKind::Unreachable; }

asio::awaitable<Result<NameResponse>> name_exchange(p2p::Connection& connection,
                                                    const NameRequest& request) {
  // The compact writer cannot fail, so "encode request" has no path here.
  // Arguments are named locals: GCC 12 mishandles temporaries inside co_await expressions.
  auto encoded = records::encode_name_request(request);
  // The refused size is appended to this text, as in "response too big: 16385".
  std::string too_big = "response too big: ";
  auto body = co_await discovery::frame_exchange(connection, std::move(encoded),
                                                 codec::kNamesResponseLimit, std::move(too_big));
  if (!body) co_return unexpected(std::move(body).error());
  co_return discovery::decoded_response(records::decode_name_response(*body));
}

asio::awaitable<Result<NameResponse>> connect_name_peer(const discovery::Reach& reach,
                                                        std::optional<p2p::SecretKey> identity,
                                                        NameRequest request,
                                                        std::optional<p2p::Endpoint> main_endpoint,
                                                        p2p::EndpointId name_peer,
                                                        std::chrono::milliseconds answer_limit) {
  KeyCopy key(std::move(identity));
  // Moving from an optional leaves it engaged with the old bytes still in the array, so the
  // parameter is wiped as well.
  if (identity) sodium_memzero(identity->data(), identity->size());
  const auto addr = discovery::service_addr(reach, name_peer);

  if (main_endpoint) {
    std::string alpn = records::kNamesAlpn;
    auto connected = co_await main_endpoint->connect(addr, std::move(alpn));
    if (!connected) {
      co_return fail(unreachable(std::move(connected).error(), "connect to name peer (main endpoint)"));
    }
    auto outcome = co_await exchange_within(*connected, request, answer_limit);
    // Only this connection is closed; the main endpoint belongs to the caller and stays open.
    connected->close(0, "done");
    co_return outcome;
  }

  auto options = reach.endpoint_options;
  // Without an identity this stays empty and the endpoint is anonymous. The ALPN list is cleared
  // because this endpoint only dials out.
  options.secret_key = key.key;
  options.alpns.clear();
  auto bound = p2p::Endpoint::bind(reach.executor, std::move(options));
  // A moved-from array keeps its bytes.
  if (options.secret_key) sodium_memzero(options.secret_key->data(), options.secret_key->size());
  if (!bound) co_return fail(unreachable(std::move(bound).error(), "bind name-peer endpoint"));
  p2p::Endpoint endpoint = std::move(bound).value();
  std::string alpn = records::kNamesAlpn;
  auto connected = co_await endpoint.connect(addr, std::move(alpn));
  if (!connected) co_return fail(unreachable(std::move(connected).error(), "connect to name peer"));
  auto outcome = co_await exchange_within(*connected, request, answer_limit);
  // Lets go of the connection handle before the temporary endpoint is closed.
  connected = Result<p2p::Connection>(p2p::Connection{});
  co_await endpoint.close();
  co_return outcome;
}

asio::awaitable<Result<std::uint64_t>> register_name(const discovery::Reach& reach,
                                                     std::string username, std::uint64_t seq,
                                                     p2p::SecretKey identity,
                                                     std::optional<p2p::Endpoint> main_endpoint,
                                                     p2p::EndpointId name_peer,
                                                     std::chrono::milliseconds answer_limit) {
  KeyCopy key(identity);
  sodium_memzero(identity.data(), identity.size());
  const std::string canonical = records::canonicalize_username(username);
  // Checked before anything is sent: a name such as "a__b" fails here without a connection being
  // made.
  if (auto rules = records::validate_username(canonical); !rules) {
    co_return unexpected(std::move(rules).error());
  }
  const auto own_id = records::public_key_of(*key.key);
  auto claim = records::sign_name_claim(canonical, own_id, records::unix_now(), seq,
                                        records::ClaimAction::Claim, *key.key);
  if (!claim) co_return unexpected(std::move(claim).error());

  NameRequest request = names::Register{std::move(claim).value()};
  auto answer = co_await connect_name_peer(reach, key.key, std::move(request),
                                           std::move(main_endpoint), name_peer, answer_limit);
  if (!answer) co_return unexpected(std::move(answer).error());
  const NameResponse& response = *answer;
  // This is the registry's number, which can differ from the `seq` that was signed and sent.
  if (auto* r = std::get_if<names::Registered>(&response)) co_return r->seq;
  co_return fail(answer_failure(response, "Register"));
}

asio::awaitable<Result<std::optional<ResolvedName>>> resolve_name(
    const discovery::Reach& reach, std::string username, std::optional<p2p::Endpoint> main_endpoint,
    p2p::EndpointId name_peer, std::chrono::milliseconds answer_limit) {
  const std::string canonical = records::canonicalize_username(username);
  NameRequest request = names::Resolve{canonical};
  auto answer = co_await connect_name_peer(reach, std::nullopt, std::move(request),
                                           std::move(main_endpoint), name_peer, answer_limit);
  if (!answer) co_return unexpected(std::move(answer).error());
  const NameResponse& response = *answer;
  if (auto* r = std::get_if<names::Resolved>(&response)) {
    // The registry's word is not enough: the claim has to verify, and it also has to be for the
    // name asked, since a valid claim for "bob" would otherwise answer a question about "alice".
    auto body = records::verify_name_claim(r->claim);
    if (!body) {
      co_return fail(std::move(body).error().context("registry returned a claim that failed verification"));
    }
    if (body->username != canonical) co_return fail("registry returned a claim for a different username");
    // A verified claim names a curve point, so it is always a valid endpoint id here.
    // A name given up has no owner, whoever signed its release.
    if (body->action == records::ClaimAction::Release) co_return std::optional<ResolvedName>{};
    // Braced initialisers are evaluated left to right, so endpoint_id is copied out before the
    // body is moved from.
    co_return std::optional<ResolvedName>{ResolvedName{body->endpoint_id, std::move(body).value()}};
  }
  if (std::holds_alternative<names::NotFound>(response)) co_return std::optional<ResolvedName>{};
  co_return fail(answer_failure(response, "Resolve"));
}

}  // namespace talvex::name_client
