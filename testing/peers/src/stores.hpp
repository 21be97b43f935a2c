#pragma once
// What the test directory and the test registry keep, and how they answer one request from
// an authenticated caller. Safe to call from several connections at once.
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "talvex/records/dir_proto.hpp"
#include "talvex/records/keys.hpp"
#include "talvex/records/name_proto.hpp"

namespace talvex::testing {

using records::EndpointId;

// The public address record of each device that deposited one; the highest seq is kept.
class DirectoryStore {
 public:
  records::DirResponse handle(const EndpointId& caller, const records::DirRequest& request);
  // The request body as received; an undecodable one is answered with Error.
  std::vector<std::uint8_t> handle_bytes(const EndpointId& caller, std::span<const std::uint8_t> body);

 private:
  struct Stored {
    records::SignedAddr record;
    std::uint64_t seq = 0;
  };
  std::mutex mutex_;
  std::map<EndpointId, Stored> records_;
};

// One claim per username: first come, first served; the owner may replace its claim with
// one of a higher seq, or give the name up.
class NameRegistry {
 public:
  records::NameResponse handle(const EndpointId& caller, const records::NameRequest& request);
  std::vector<std::uint8_t> handle_bytes(const EndpointId& caller, std::span<const std::uint8_t> body);

 private:
  struct Stored {
    records::SignedClaim claim;
    EndpointId owner{};
    std::uint64_t seq = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Stored> names_;
};

}  // namespace talvex::testing
