/*
 * Sends requests to a DirectoryStore and a NameRegistry and compares the typed answers, refusal
 * texts included. The first argument of handle is the key the connection belongs to, so a test can
 * pair one signer's record with another's connection. The steps within a test build on each other:
 * a refusal is checked against what an earlier step stored, so reordering them changes the
 * expected answers. Each test starts with a store of its own.
 */
#include <gtest/gtest.h>

#include "test_keys.hpp"

#include "stores.hpp"
#include "talvex/records/addr.hpp"
#include "talvex/records/claim.hpp"

namespace talvex::testing {
namespace {

namespace dir = records::dir;
namespace names = records::names;

using talvex::testing::seed;
// The ids are computed from the seeds during static initialization, which runs top to bottom
// within a file, so the seeds must stay above them.
const auto kA = seed(1);
const auto kB = seed(2);
const auto idA = records::public_key_of(kA);
const auto idB = records::public_key_of(kB);

// Stamps the current time, so two calls with equal arguments can give unequal records. The result
// is dereferenced unchecked: pass arguments that can be signed.
records::SignedAddr addr(const std::array<std::uint8_t, 32>& s, std::uint64_t seq, bool priv = false) {
  return *records::sign_addr_record(s, std::nullopt, {}, seq, records::unix_now(), 21600, priv, 0);
}

// Unlike addr, the issue time is fixed at 100, so equal arguments give equal claim fields and a
// test varies just what it names.
records::SignedClaim claim(const std::array<std::uint8_t, 32>& s, const char* name, std::uint64_t seq,
                           records::ClaimAction action = records::ClaimAction::Claim,
                           std::int64_t issued_at = 100) {
  return *records::sign_name_claim(name, records::public_key_of(s), issued_at, seq, action, s);
}

// Gives a placeholder text when the answer holds another alternative, so an unexpected success
// shows up as a readable mismatch and not as an exception.
template <class T, class V>
std::string error_of(const V& v) {
  const auto* e = std::get_if<T>(&v);
  return e ? e->text : std::string("(no error)");
}

TEST(DirectoryStoreTest, PutAndGet) {
  DirectoryStore store;
  // Each record once: a record signed again a second later carries another time.
  const auto fifth = addr(kA, 5);
  const auto sixth = addr(kA, 6);
  EXPECT_EQ(store.handle(idA, dir::Get{idA}), records::DirResponse{dir::NotFound{}});
  EXPECT_EQ(store.handle(idA, dir::Put{fifth}), records::DirResponse{dir::PutOk{5}});
  // Reading is not tied to the key: idB gets the record that idA stored.
  EXPECT_EQ(store.handle(idB, dir::Get{idA}), records::DirResponse{dir::Record{fifth}});

  EXPECT_EQ(error_of<dir::Error>(store.handle(idA, dir::Put{addr(kA, 4)})),
            "stale record: seq 4 is below the stored 5");
  EXPECT_EQ(error_of<dir::Error>(store.handle(idB, dir::Put{addr(kA, 9)})),
            "record endpoint_id does not match the connection's key");
  EXPECT_EQ(error_of<dir::Error>(store.handle(idA, dir::Put{addr(kA, 9, true)})),
            "the directory keeps public records only");
  // The bit is flipped after signing, and seq 9 is high enough, so the signature is what gets this
  // record refused.
  auto bad = addr(kA, 9);
  bad.sig[3] ^= 1;
  EXPECT_EQ(error_of<dir::Error>(store.handle(idA, dir::Put{bad})),
            "addr signature invalid for endpoint_id");
  EXPECT_EQ(error_of<dir::Error>(store.handle(idA, dir::RvGet{})), "unsupported request");

  // Also shows that the refused records left no trace: had one with seq 9 been kept, 6 would now
  // be stale.
  EXPECT_EQ(store.handle(idA, dir::Put{sixth}), records::DirResponse{dir::PutOk{6}});
  EXPECT_EQ(std::get<dir::Record>(store.handle(idB, dir::Get{idA})).record, sixth);

  // A byte string that is no request still gets an encoded answer, which must itself decode before
  // its error can be read.
  auto answer = records::decode_dir_response(store.handle_bytes(idA, std::vector<std::uint8_t>{9}));
  EXPECT_EQ(error_of<dir::Error>(*answer), "decode request: Could not deserialize the value");
}

TEST(NameRegistryTest, FirstComeFirstServedWithOwnerUpdates) {
  NameRegistry reg;
  EXPECT_EQ(reg.handle(idB, names::Resolve{"alice"}), records::NameResponse{names::NotFound{}});
  const auto first = claim(kA, "alice", 1);
  EXPECT_EQ(reg.handle(idA, names::Register{first}), records::NameResponse{names::Registered{1}});
  // Repeating the identical claim succeeds although its seq is not above the stored one, so a
  // client may send it again. A different claim with seq 1 is refused below.
  EXPECT_EQ(reg.handle(idA, names::Register{first}), records::NameResponse{names::Registered{1}});
  EXPECT_EQ(reg.handle(idB, names::Resolve{"alice"}), records::NameResponse{names::Resolved{first}});

  // A higher seq does not win a held name: 50 against 1 still loses, because the key differs.
  EXPECT_EQ(error_of<names::Error>(reg.handle(idB, names::Register{claim(kB, "alice", 50)})),
            "username is taken");
  EXPECT_EQ(error_of<names::Error>(reg.handle(idB, names::Register{claim(kA, "alice", 2)})),
            "claim endpoint_id does not match the connection's key");
  EXPECT_EQ(error_of<names::Error>(reg.handle(idA, names::Register{claim(kA, "alice", 1, records::ClaimAction::Claim, 200)})),
            "stale claim: seq 1 is not above 1");
  const auto update = claim(kA, "alice", 2);
  EXPECT_EQ(reg.handle(idA, names::Register{update}), records::NameResponse{names::Registered{2}});
  EXPECT_EQ(reg.handle(idB, names::Resolve{"alice"}), records::NameResponse{names::Resolved{update}});

  // The name is free and the signature is good, which leaves the action as the reason for refusal.
  EXPECT_EQ(error_of<names::Error>(
                reg.handle(idA, names::Register{claim(kA, "bob", 1, records::ClaimAction::Release)})),
            "register needs a Claim action");
  auto forged = claim(kA, "carol", 1);
  forged.sig[0] ^= 1;
  EXPECT_EQ(error_of<names::Error>(reg.handle(idA, names::Register{forged})),
            "claim signature invalid for endpoint_id");
}

TEST(NameRegistryTest, ReleaseByOwnerOnly) {
  NameRegistry reg;
  ASSERT_EQ(reg.handle(idA, names::Register{claim(kA, "alice", 3)}),
            records::NameResponse{names::Registered{3}});
  const auto rel = records::ClaimAction::Release;
  // Seq 9 is above the stored 3 and the action is right, so this isolates the check of the holder.
  EXPECT_EQ(error_of<names::Error>(reg.handle(idB, names::Release{claim(kB, "alice", 9, rel)})),
            "username is not held by this key");
  EXPECT_EQ(error_of<names::Error>(reg.handle(idA, names::Release{claim(kA, "alice", 9)})),
            "release needs a Release action");
  // A release must be strictly newer than the stored claim: 3 is refused, 4 passes.
  EXPECT_EQ(error_of<names::Error>(reg.handle(idA, names::Release{claim(kA, "alice", 3, rel)})),
            "stale claim: seq 3 is not above 3");
  EXPECT_EQ(reg.handle(idA, names::Release{claim(kA, "alice", 4, rel)}),
            records::NameResponse{names::Released{}});
  EXPECT_EQ(reg.handle(idB, names::Resolve{"alice"}), records::NameResponse{names::NotFound{}});
  // A released name starts over for its next holder: seq 1 is accepted although the release
  // carried 4.
  EXPECT_EQ(reg.handle(idB, names::Register{claim(kB, "alice", 1)}),
            records::NameResponse{names::Registered{1}});
}

}  // namespace
}  // namespace talvex::testing
