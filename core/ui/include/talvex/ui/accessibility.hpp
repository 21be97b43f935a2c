#pragma once

namespace talvex::ui {

// What Qt Quick's accessibility cannot say from QML, for accessible items that declare one of
// two bool properties (read at every call, so an instance may set a default of its type):
// - `accessible_secret` true (a passphrase field): the editable-text node keeps its role,
//   name and states, but reports no text, value, selection or characters, so the typed
//   passphrase never leaves through assistive technology; setting its value still works.
// - `accessible_actionless` true (a button whose accessibility offers no action): the node
//   keeps its role and name and lists no action.
// Call once the first Qt Quick window exists (Qt Quick installs its own factory with its first
// window); calling again is harmless and keeps these rules ahead of Qt Quick's.
void install_accessibility_rules();

}  // namespace talvex::ui
