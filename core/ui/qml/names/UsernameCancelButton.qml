import QtQuick
import QtQuick.Controls.Basic
import Talvex

// Cancel of the optional username dialog; off while a registration is in flight. It closes
// through the root callback itself, not through the dialog's close action.
Button {
    objectName: "cancel_button"
    text: "Cancel"
    enabled: !App.username_busy
    Accessible.role: Accessible.Button
    Accessible.name: text
    // The toolkit wires its own press action only while assistive technology is on.
    Accessible.onPressAction: if (enabled) clicked()
    onClicked: App.close_username_dialog()
}
