import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A single-line field that masks what is typed and keeps it out of the accessibility tree. The
// screen binds its text to a root property and writes the property back on every edit.
TextField {
    Layout.fillWidth: true
    Layout.minimumHeight: 32
    echoMode: TextInput.Password
    Accessible.role: Accessible.EditableText
    Accessible.passwordEdit: true
}
