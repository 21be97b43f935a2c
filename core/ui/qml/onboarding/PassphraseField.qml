import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A single-line field that masks what is typed and keeps it out of the accessibility tree:
// `accessible_secret` gives it an accessible node that has the editable-text role, its name
// and the password state but no text or value (see talvex/ui/accessibility.hpp). The screen
// binds its text to a root property and writes the property back on every edit.
TextField {
    readonly property bool accessible_secret: true

    Layout.fillWidth: true
    Layout.minimumHeight: 32
    echoMode: TextInput.Password
    Accessible.role: Accessible.EditableText
    Accessible.passwordEdit: true
}
