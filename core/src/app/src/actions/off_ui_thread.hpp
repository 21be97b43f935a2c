#pragma once
// Slow work of a handler (a key derivation) on the runtime's slow-work thread, and its result back on the
// UI thread, so that the window keeps repainting and answering meanwhile.
#include <asio/post.hpp>

#include <memory>
#include <utility>

#include "context.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/secret.hpp"

namespace talvex::app::actions {

// Runs `work()` on the slow-work thread, then `done(app, ctx, result)` on the UI thread. The result is
// only dropped when the window is gone by then or the account was signed out meanwhile.
template <class Work, class Done>
void off_ui_thread(const Ctx& ctx, Work work, Done done) {
  const std::uint64_t sign_outs = ctx.session->sign_outs;
  asio::post(ctx.runtime->slow_executor(), [ctx, sign_outs, work = std::move(work), done = std::move(done)]() mutable {
    auto result = std::make_shared<decltype(work())>(work());
    post_to_ui_loop([ctx, sign_outs, result, done]() mutable {
      auto* app = ctx.app();
      if (app == nullptr || ctx.session->sign_outs != sign_outs) return;
      done(*app, ctx, std::move(*result));
    });
  });
}

// While a derivation of create, restore or unlock runs (Session::deriving), the pointer shows
// the busy cursor and further submits are ignored. end_derivation does nothing when none runs.
void begin_derivation(const Ctx& ctx);
void end_derivation(const Ctx& ctx);

// Unlock's and the phrase reveal's derivation: the salt read here, the at-rest key derived from
// `passphrase` on the slow-work thread with the busy state on, then `done(app, ctx, key)` on the UI thread.
// Starts nothing and hands back the error when the salt cannot be read. The passphrase travels
// in its wiped type, and is wiped on the slow-work thread once the key is derived.
template <class Done>
Result<void> derive_at_rest_key_off_ui_thread(const Ctx& ctx, storage::SecretString passphrase, Done done) {
  auto salt = ctx.shared.db->with([](storage::Connection& db) { return storage::read_salt(db); });
  if (!salt) return fail(std::move(salt).error());
  begin_derivation(ctx);
  off_ui_thread(
      ctx,
      [passphrase = std::move(passphrase), salt = *salt, kdf = ctx.options->kdf]() mutable {
        auto key = storage::derive_at_rest_key(passphrase.str(), salt, kdf);
        passphrase.wipe();
        return key;
      },
      [done = std::move(done)](ui::AppState& app, const Ctx& ctx, Result<storage::AtRestKey> key) mutable {
        end_derivation(ctx);
        done(app, ctx, std::move(key));
      });
  return {};
}

}  // namespace talvex::app::actions
