#pragma once
// What every user-action handler holds, and the frame each one runs in: on the UI thread
// only, and only while the root state still exists. Internal to the handlers.
#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "talvex/app/actions/options.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/white_space.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/log.hpp"
#include "talvex/storage/secret.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app::actions {

// State the handlers share beyond SharedState: whether the account's network side runs,
// and flags for work in flight.
struct Session {
  bool network_up = false;
  bool registering = false;  // a username registration is in flight
  std::uint64_t registration = 0;  // counts registrations and sign-outs; an outcome of an older one is stale
  bool deriving = false;     // a passphrase key derivation of create, restore or unlock is in flight
  std::uint64_t sign_outs = 0;  // work started before a sign-out drops its result
  std::uint64_t reveal_prompts = 0;  // counts openings of the phrase dialog's prompt
  // The contact the remove-friend dialog was opened for, and the one a confirmation removes.
  std::optional<EndpointId> remove_target;
  std::optional<EndpointId> confirmed_removal;
};

struct Ctx {
  WindowRef window;
  SharedState shared;
  Runtime* runtime = nullptr;
  std::shared_ptr<const ActionOptions> options;
  std::shared_ptr<Session> session;

  ui::AppState* app() const { return qobject_cast<ui::AppState*>(window.upgrade()); }
};

// Wraps a handler body `f(app, ctx, args...)` in the frame.
template <class F>
auto frame(const Ctx& ctx, F f) {
  return [ctx, f = std::move(f)](auto... args) {
    if (auto* app = ctx.app()) f(*app, ctx, args...);
  };
}

inline std::shared_ptr<spdlog::logger> core_log() { return talvex::log::get("talvex_core"); }

using talvex::app::qs;
inline std::string utf8(const QString& text) { return text.toStdString(); }
inline std::string trimmed(const QString& text) { return std::string(trim_white_space(utf8(text))); }
// A secret typed into a field (a passphrase, the recovery words) as UTF-8 in a buffer that is
// wiped when dropped; the conversion's own buffer is wiped at once.
inline storage::SecretString secret_utf8(const QString& text) {
  QByteArray bytes = text.toUtf8();
  storage::SecretString secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  sodium_memzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
  return secret;
}

inline int saturating_increment(int value) { return value == 2147483647 ? value : value + 1; }

}  // namespace talvex::app::actions
