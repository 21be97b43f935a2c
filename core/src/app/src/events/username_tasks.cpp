#include "talvex/app/events/username_tasks.hpp"

#include <memory>
#include <utility>

#include "talvex/records/claim.hpp"

namespace talvex::app {
namespace {

template <class Outcome, class Done>
void post_outcome(const WindowRef& window, std::string entered, Outcome outcome, Done done) {
  auto box = std::make_shared<Outcome>(std::move(outcome));
  post_to_ui_loop([window, entered = std::move(entered), box, done = std::move(done)] {
    if (auto* state = qobject_cast<ui::AppState*>(window.upgrade())) done(*state, entered, *box);
  });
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
  auto outcome = co_await name_client::register_name(target.reach, records::canonicalize_username(entered), seq,
                                                     identity.key(), std::move(target.main_endpoint), target.registry);
  identity.wipe();  // the callee wiped its own copy
  post_outcome(window, std::move(entered), std::move(outcome), std::move(done));
}

}  // namespace talvex::app
