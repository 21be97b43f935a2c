import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// Adding a friend by endpoint id or @username. The text lives in `add_friend_input` and the
// hint or error in `add_friend_status`; only the controller closes the dialog, by clearing
// `add_friend_open`. Blank or malformed input is the controller's to judge, so Add is always on.
DialogFrame {
    id: dialog
    objectName: "add_friend_dialog"

    dialog_width: 420
    onDismiss: App.close_add_friend()

    function add() { App.add_friend() }

    DialogTitle {
        objectName: "title"
        text: "Add friend"
    }

    DialogMessage {
        objectName: "explanation"
        font.pixelSize: Theme.font_caption
        text: App.username_registry_available
            ? "Enter their endpoint id or @username. Their nickname appears once they connect; override it later with Rename."
            : "Paste their endpoint id. Their nickname will appear once they connect; you can override it later with Rename."
    }

    RowLayout {
        objectName: "field_row"
        spacing: Theme.spacing_small
        height: Math.max(id_field.implicitHeight, paste_button.implicitHeight)

        TextField {
            id: id_field
            objectName: "id_field"
            Layout.fillWidth: true
            Layout.fillHeight: true
            placeholderText: App.username_registry_available ? "endpoint id or @username" : "endpoint id"
            text: App.add_friend_input
            onTextChanged: if (App.add_friend_input !== text) App.add_friend_input = text
            onAccepted: dialog.add()
            // Set here as well: the controls report their roles only once assistive technology is on.
            Accessible.role: Accessible.EditableText
            Accessible.description: placeholderText
        }

        Button {
            id: paste_button
            objectName: "paste_button"
            Layout.fillHeight: true
            text: "Paste"
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: App.paste_friend_id()
        }
    }

    // Exists only while there is a status to show, so an empty one leaves no gap.
    Loader {
        objectName: "status_slot"
        active: App.add_friend_status !== ""
        visible: active
        sourceComponent: AddFriendErrorText {}
    }

    DialogButtonRow {
        objectName: "button_row"
        height: Math.max(Theme.control_height, cancel_button.Layout.minimumHeight)

        Button {
            id: cancel_button
            objectName: "cancel_button"
            Layout.fillHeight: true
            text: "Cancel"
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: App.close_add_friend()
        }

        AccentButton {
            objectName: "add_button"
            Layout.alignment: Qt.AlignTop
            text: "Add"
            onClicked: dialog.add()
        }
    }
}
