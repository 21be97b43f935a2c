/*
 * Answers directory and registry requests from maps held in memory. handle_bytes decodes a body,
 * passes it to handle and encodes the response, so a refusal also travels as a normal answer.
 * Writes share one pattern: verify the signed body, compare its endpoint id with the connection's
 * caller, then take the mutex and compare seq numbers. Verification needs no shared state and
 * stays outside the lock; lookup and change stay under one lock, so that no other request comes
 * between them.
 */
#include "stores.hpp"

#include "talvex/codec/decode_error.hpp"
#include "talvex/records/addr.hpp"
#include "talvex/records/claim.hpp"

namespace talvex::testing {

namespace dir = records::dir;
namespace names = records::names;

records::DirResponse DirectoryStore::handle(const EndpointId& caller,
                                            const records::DirRequest& request) {
  if (const auto* put = std::get_if<dir::Put>(&request)) {
    auto body = records::verify_addr_record(put->record);
    if (!body) return dir::Error{body.error().full()};
    if (body->private_) return dir::Error{"the directory keeps public records only"};
    // A valid signature shows who made the record, not who sends it; this check keeps one device
    // from depositing another's record.
    if (body->endpoint_id != caller) {
      return dir::Error{"record endpoint_id does not match the connection's key"};
    }
    std::lock_guard lock(mutex_);
    auto it = records_.find(caller);
    // Only a lower seq is refused, so the same record can be put again. With 2 stored, 1 is stale
    // while 2 and 3 replace the entry.
    if (it != records_.end() && it->second.seq > body->seq) {
      return dir::Error{"stale record: seq " + std::to_string(body->seq) + " is below the stored " +
                        std::to_string(it->second.seq)};
    }
    records_.insert_or_assign(caller, Stored{put->record, body->seq});
    return dir::PutOk{body->seq};
  }
  if (const auto* get = std::get_if<dir::Get>(&request)) {
    std::lock_guard lock(mutex_);
    auto it = records_.find(get->id);
    if (it == records_.end()) return dir::NotFound{};
    return dir::Record{it->second.record};
  }
  return dir::Error{"unsupported request"};
}

// A body that does not decode is answered with an Error naming the reason, and the stream ends
// like any other.
std::vector<std::uint8_t> DirectoryStore::handle_bytes(const EndpointId& caller,
                                                       std::span<const std::uint8_t> body) {
  auto request = records::decode_dir_request(body);
  if (!request) {
    return records::encode_dir_response(
        dir::Error{"decode request: " + std::string(codec::describe(request.error()))});
  }
  return records::encode_dir_response(handle(caller, *request));
}

namespace {

// The verified body of a claim the caller signed for itself, or the answer refusing it.
std::variant<records::ClaimBody, names::Error> own_claim(const EndpointId& caller,
                                                         const records::SignedClaim& claim,
                                                         records::ClaimAction action) {
  // The signature comes first, since the id and the action are worth comparing only in a verified
  // body.
  auto body = records::verify_name_claim(claim);
  if (!body) return names::Error{body.error().full()};
  if (body->endpoint_id != caller) {
    return names::Error{"claim endpoint_id does not match the connection's key"};
  }
  // The action is part of the signed body, so a claim signed for a release cannot serve as a
  // registration, or the other way round.
  if (body->action != action) {
    return names::Error{action == records::ClaimAction::Claim ? "register needs a Claim action"
                                                              : "release needs a Release action"};
  }
  return std::move(body).value();
}

names::Error stale(std::uint64_t seq, std::uint64_t stored) {
  return names::Error{"stale claim: seq " + std::to_string(seq) + " is not above " +
                      std::to_string(stored)};
}

}  // namespace

// Register and Release both pass own_claim before the lock is taken; Resolve needs no proof, as
// anyone may look a name up.
records::NameResponse NameRegistry::handle(const EndpointId& caller,
                                           const records::NameRequest& request) {
  if (const auto* reg = std::get_if<names::Register>(&request)) {
    auto checked = own_claim(caller, reg->claim, records::ClaimAction::Claim);
    if (auto* refusal = std::get_if<names::Error>(&checked)) return *refusal;
    const auto& body = std::get<records::ClaimBody>(checked);
    std::lock_guard lock(mutex_);
    auto it = names_.find(body.username);
    if (it != names_.end()) {
      // Ownership is compared before seq, so another key cannot take the name with a higher
      // number.
      if (it->second.owner != caller) return names::Error{"username is taken"};
      // Sending the stored claim again succeeds, which lets a client repeat a request whose answer
      // it lost. This must come before the seq check, which would refuse the equal number.
      if (it->second.claim == reg->claim) return names::Registered{it->second.seq};
      // Unlike the directory, an equal seq is stale here: with 1 stored, a different claim with
      // seq 1 is refused and one with 2 replaces it.
      if (body.seq <= it->second.seq) return stale(body.seq, it->second.seq);
    }
    names_.insert_or_assign(body.username, Stored{reg->claim, caller, body.seq});
    return names::Registered{body.seq};
  }
  if (const auto* res = std::get_if<names::Resolve>(&request)) {
    std::lock_guard lock(mutex_);
    auto it = names_.find(res->username);
    if (it == names_.end()) return names::NotFound{};
    return names::Resolved{it->second.claim};
  }
  // Whatever is neither Register nor Resolve is taken as Release, and std::get throws on another
  // type: a new kind of request needs its own branch above.
  const auto& rel = std::get<names::Release>(request);
  auto checked = own_claim(caller, rel.claim, records::ClaimAction::Release);
  if (auto* refusal = std::get_if<names::Error>(&checked)) return *refusal;
  const auto& body = std::get<records::ClaimBody>(checked);
  std::lock_guard lock(mutex_);
  auto it = names_.find(body.username);
  // A free name and one held by another key get the same answer.
  if (it == names_.end() || it->second.owner != caller) {
    return names::Error{"username is not held by this key"};
  }
  if (body.seq <= it->second.seq) return stale(body.seq, it->second.seq);
  // The entry goes as a whole, so the next valid claim finds the name free, whoever sends it.
  names_.erase(it);
  return names::Released{};
}

std::vector<std::uint8_t> NameRegistry::handle_bytes(const EndpointId& caller,
                                                     std::span<const std::uint8_t> body) {
  auto request = records::decode_name_request(body);
  if (!request) {
    return records::encode_name_response(
        names::Error{"decode request: " + std::string(codec::describe(request.error()))});
  }
  return records::encode_name_response(handle(caller, *request));
}

}  // namespace talvex::testing
