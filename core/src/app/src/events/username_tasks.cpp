#include "talvex/app/events/username_tasks.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "talvex/records/claim.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::app {
namespace {

template <class Outcome, class Done>
void post_outcome(const WindowRef& window, std::string entered, Outcome outcome, Done done) {
  auto box = std::make_shared<Outcome>(std::move(outcome));
  post_to_ui_loop([window, entered = std::move(entered), box, done = std::move(done)] {
    if (auto* state = qobject_cast<ui::AppState*>(window.upgrade())) done(*state, entered, *box);
  });
}

Error refused(std::string sentence) { return Error(ErrorKind::Refused, std::move(sentence)); }

// A refused claim is looked up. When the own key holds the name at a seq at or above the one
// claimed (a store restored from the words counts again from 0), it is claimed once more above
// that seq; a name another key holds is taken. The registry's other refusals pass unchanged.
asio::awaitable<RegisterOutcome> claim_name(RegistryTarget& target, const std::string& username,
                                            std::uint64_t seq, const net::IdentitySeed& identity) {
  auto outcome = co_await name_client::register_name(target.reach, username, seq, identity.key(),
                                                     target.main_endpoint, target.registry);
  if (outcome || outcome.error().kind() != ErrorKind::Refused) co_return outcome;
  auto held = co_await name_client::resolve_name(target.reach, username, target.main_endpoint, target.registry);
  if (!held || !*held) co_return outcome;
  if ((*held)->owner != records::public_key_of(identity.key())) {
    co_return fail(refused("@" + username + " is taken. Choose another username."));
  }
  const std::uint64_t held_seq = (*held)->claim.seq;
  if (held_seq < seq || held_seq == std::numeric_limits<std::uint64_t>::max()) co_return outcome;
  auto again = co_await name_client::register_name(target.reach, username, held_seq + 1, identity.key(),
                                                   target.main_endpoint, target.registry);
  if (again || again.error().kind() != ErrorKind::Refused) co_return again;
  co_return fail(refused("The registry did not give @" + username + " back to this account. Try again later."));
}

}  // namespace

asio::awaitable<void> username_lookup_task(
    WindowRef window, std::string entered, RegistryTarget target,
    std::function<void(ui::AppState&, const std::string&, const LookupOutcome&)> done) {
  auto outcome = co_await name_client::resolve_name(target.reach, records::canonicalize_username(entered),
                                                    std::move(target.main_endpoint), target.registry);
  post_outcome(window, std::move(entered), std::move(outcome), std::move(done));
}

asio::awaitable<void> username_register_task(
    WindowRef window, std::string entered, RegistryTarget target, net::IdentitySeed identity, std::uint64_t seq,
    std::function<void(ui::AppState&, const std::string&, const RegisterOutcome&)> done) {
  const std::string username = records::canonicalize_username(entered);
  auto outcome = co_await claim_name(target, username, seq, identity);
  identity.wipe();  // the callees wiped their own copies
  post_outcome(window, std::move(entered), std::move(outcome), std::move(done));
}

}  // namespace talvex::app
