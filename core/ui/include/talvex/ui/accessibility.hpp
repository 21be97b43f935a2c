#pragma once

class QQuickWindow;

namespace talvex::ui {

// What Qt Quick's accessibility cannot say from QML. Every accessible item lists each of its
// actions once, and items that declare one of two bool properties (read at every call, so an
// instance may set a default of its type) get more:
// - `accessible_secret` true (a passphrase field): the editable-text node keeps its role,
//   name and states, but reports no text, value, selection or characters, so the typed
//   passphrase never leaves through assistive technology; setting its value still works.
// - `accessible_actionless` true (a button whose accessibility offers no action): the node
//   keeps its role and name and lists no action.
// Call once the first Qt Quick window exists (Qt Quick installs its own factory with its first
// window); calling again is harmless and keeps these rules ahead of Qt Quick's. Items of
// `window` made before (with assistive technology on, Qt Quick makes their interfaces as they
// are created) get theirs made again under the rules.
void install_accessibility_rules(QQuickWindow* window = nullptr);

}  // namespace talvex::ui
