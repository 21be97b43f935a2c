import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// A private local label for the open conversation's friend. The text lives in `rename_input`;
// the controller ignores a blank label and closes the dialog by clearing `rename_open`.
DialogFrame {
    id: dialog
    objectName: "rename_friend_dialog"

    dialog_width: 380
    onDismiss: App.close_rename_friend()
    // Return right after opening keeps the name as it is, as Save does.
    return_accepts: true
    onAccept: save()

    function save() { App.save_friend_name() }

    DialogTitle {
        objectName: "title"
        text: "Rename friend"
    }

    DialogMessage {
        objectName: "explanation"
        font.pixelSize: Theme.font_caption
        text: "New local label for this contact (private to you)."
    }

    TextField {
        objectName: "label_field"
        placeholderText: "nickname"
        text: App.rename_input
        onTextChanged: if (App.rename_input !== text) App.rename_input = text
        onAccepted: dialog.save()
        // Set here as well: the controls report their roles only once assistive technology is on.
        Accessible.role: Accessible.EditableText
        Accessible.description: placeholderText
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
            onClicked: App.close_rename_friend()
        }

        AccentButton {
            objectName: "save_button"
            Layout.alignment: Qt.AlignTop
            text: "Save"
            onClicked: dialog.save()
        }
    }
}
