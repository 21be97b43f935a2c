// Registering the own username against a scripted registry: what a refused claim leads to.
#include <gtest/gtest.h>

#include "events_fixture.hpp"
#include "scripted_peer.hpp"
#include "talvex/app/events/username_tasks.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/records/claim.hpp"

namespace talvex::app {
namespace {

namespace names = records::names;
using Bytes = std::vector<std::uint8_t>;

// The account that registers and a rival holder. They differ only in the key, which is what
// decides between claiming again and reporting the name as taken.
const auto kOwn = testing::peer(0x31);
const auto kOther = testing::peer(0x32);

// A lookup answer carrying a claim signed with the owner's own seed, so the id and the signature
// agree. Only the holder and the sequence number vary between cases.
names::Resolved held_by(const testing::TestPeer& owner, std::uint64_t seq) {
  return names::Resolved{*records::sign_name_claim("alice", owner.id, 1700000000, seq, records::ClaimAction::Claim,
                                                   owner.seed)};
}

TEST(UsernameClaimTest, ARefusedClaimIsLookedUp) {
  struct Case {
    const char* name;
    std::vector<records::NameResponse> answers;  // in the order the requests come
    std::string outcome;
    std::vector<std::string> requests;
  };
  // In the first case the claim with seq 1 is refused, the lookup shows the own key at 4, and the
  // second claim must carry 4 + 1 = 5. In the case held at 0, the refused 1 is already above the
  // record, so a higher number would not help and the refusal itself is reported.
  const std::vector<Case> cases = {
      {"held by the own key above the claim: claimed again above it",
       {names::Error{"stale claim: seq 1 is not above 4"}, held_by(kOwn, 4), names::Registered{5}},
       "seq 5",
       {"register 1", "resolve", "register 5"}},
      {"refused again", {names::Error{"stale"}, held_by(kOwn, 4), names::Error{"stale"}},
       "The registry did not give @alice back to this account. Try again later.",
       {"register 1", "resolve", "register 5"}},
      {"held by another key", {names::Error{"username is taken"}, held_by(kOther, 9)},
       "@alice is taken. Choose another username.", {"register 1", "resolve"}},
      {"held by nobody: the registry's words", {names::Error{"claims are closed"}, names::NotFound{}},
       "claims are closed", {"register 1", "resolve"}},
      {"held by the own key below the claim: the registry's words", {names::Error{"too soon"}, held_by(kOwn, 0)},
       "too soon", {"register 1", "resolve"}},
      {"busy: no lookup", {names::Choked{5}}, "registry busy, retry in 5ms", {"register 1"}},
  };
  testing::gui_app();
  ui::AppState state(nullptr);
  const auto window = WindowRef::here(&state, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvex::testing::TestRuntime rt;
    talvex::testing::ScriptedPeer registry{rt, records::kNamesAlpn, testing::peer(0x0A).seed};
    std::vector<std::string> requests;
    std::size_t next = 0;
    registry.set_script([&](std::span<const std::uint8_t> body) {
      auto request = records::decode_name_request(body);
      if (request && std::holds_alternative<names::Resolve>(*request)) {
        requests.push_back("resolve");
      } else if (request && std::holds_alternative<names::Register>(*request)) {
        // The signature is checked here too, so a badly signed claim shows up as a wrong entry in
        // the request list.
        auto claim = records::verify_name_claim(std::get<names::Register>(*request).claim);
        requests.push_back(claim ? "register " + std::to_string(claim->seq) : "bad claim");
      }
      // The last answer repeats: with one answer, a second request gets index min(1, 0) = 0. An
      // unexpected extra request is thus recorded and fails the comparison below, instead of
      // making at() throw inside the script.
      const auto& answer = c.answers.at(std::min(next++, c.answers.size() - 1));
      return codec::encode_frame(records::encode_name_response(answer));
    });
    std::optional<std::string> outcome;
    RegistryTarget target{registry.reach(), std::nullopt, registry.id()};
    rt.run(username_register_task(window, "alice", std::move(target), net::IdentitySeed(kOwn.seed), 1,
                                  [&](ui::AppState&, const std::string&, const RegisterOutcome& o) {
                                    outcome = o ? "seq " + std::to_string(*o) : o.error().message();
                                  }));
    // The outcome is set while events are processed, so the loop has to keep turning. At the limit
    // it stays empty and the comparison of optionals fails without reading a missing value.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!outcome && std::chrono::steady_clock::now() < limit) QCoreApplication::processEvents();
    EXPECT_EQ(outcome, std::optional<std::string>(c.outcome));
    EXPECT_EQ(requests, c.requests);
  }
}

}  // namespace
}  // namespace talvex::app
