#pragma once

class QQuickWindow;

namespace talvex::ui {

// What Qt Quick's accessibility cannot say from QML. Every accessible item lists each of its
// actions once, and an item that declares the bool property `accessible_secret` (read at every
// call, so an instance may set a default of its type) true, a passphrase field, keeps its
// role, name and states as an editable-text node, but reports no text, value, selection or
// characters, so the typed passphrase never leaves through assistive technology; setting its
// value still works.
// Call once the first Qt Quick window exists (Qt Quick installs its own factory with its first
// window); calling again is harmless and keeps these rules ahead of Qt Quick's. Items of
// `window` made before (with assistive technology on, Qt Quick makes their interfaces as they
// are created) get theirs made again under the rules.
void install_accessibility_rules(QQuickWindow* window = nullptr);

}  // namespace talvex::ui
