#pragma once
// The UI-debug mode: with TALVEX_UI_DEBUG=1 the main screen opens with a placeholder profile,
// five placeholder contacts and a scripted conversation each. Nothing of it is stored.
#include <QString>
#include <QWindow>

#include <span>

#include "talvex/app/window_ref.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

inline constexpr const char* kUiDebugVar = "TALVEX_UI_DEBUG";
inline constexpr const char* kDemoOwnId = "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899";
inline constexpr const char* kDemoNickname = "Robin";

// True exactly when TALVEX_UI_DEBUG is "1".
bool demo_mode_from_env();

struct DemoLine {
  bool is_self;
  const char* text;
};

struct DemoContact {
  const char* name;
  const char* last_message;
  bool online;
  int unread;
  std::span<const DemoLine> conversation;  // oldest first
};

std::span<const DemoContact> demo_contacts();

// The placeholder id text followed by the whole name, so that each demo contact has its own.
QString demo_contact_id(const QString& name);

// Own profile, the five contacts, the first conversation open, and last the main screen.
void fill_demo_data(ui::AppState& state);

// The demo's `select_chat`: opens the scripted conversation of the contact with that id.
void demo_select_chat(const WindowRef& window, const QString& nickname, const QString& endpoint_id);

// Installs demo_select_chat as the handler of `select_chat`, replacing the one there.
void install_demo_select_chat(ui::AppState& state, QWindow* window);

}  // namespace talvex::app
