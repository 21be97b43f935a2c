import QtQuick
import QtQuick.Layouts
import Talvex

// Told after adding a friend by @username found a stored contact pinned to another identity.
// The whole message is the controller's (`username_conflict_name`); every way out, OK included,
// goes through `close_username_conflict`, which clears the flag and the message.
DialogFrame {
    id: dialog
    objectName: "username_conflict_dialog"

    dialog_width: 420
    onDismiss: App.close_username_conflict()

    DialogTitle {
        objectName: "title"
        color: Theme.accent
        text: "Username conflict"
    }

    DialogMessage {
        objectName: "message"
        font.pixelSize: Theme.font_caption
        color: Theme.text
        text: App.username_conflict_name
    }

    DialogButtonRow {
        objectName: "button_row"
        height: Theme.control_height

        AccentButton {
            objectName: "ok_button"
            Layout.alignment: Qt.AlignTop
            text: "OK"
            onClicked: App.close_username_conflict()
        }
    }
}
