import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// Editing the own nickname, the name sent to contacts in the Hello message. The text lives in
// `nickname_input` (the opener has put the current nickname there); a blank nickname is the
// controller's to judge, and only it closes the dialog, by clearing `nickname_open`.
DialogFrame {
    id: dialog
    objectName: "nickname_dialog"

    dialog_width: 380
    onDismiss: App.close_nickname_dialog()

    function save() { App.save_nickname() }

    DialogTitle {
        objectName: "title"
        text: "Your nickname"
    }

    DialogMessage {
        objectName: "explanation"
        font.pixelSize: Theme.font_caption
        text: "Shown to your contacts in their Hello message."
    }

    TextField {
        objectName: "nickname_field"
        placeholderText: "nickname"
        text: App.nickname_input
        onTextChanged: if (App.nickname_input !== text) App.nickname_input = text
        onAccepted: dialog.save()
        // Set here as well: the controls report their roles only once assistive technology is on.
        Accessible.role: Accessible.EditableText
        Accessible.name: placeholderText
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
            // The toolkit wires its own press action only while assistive technology is on.
            Accessible.onPressAction: clicked()
            onClicked: App.close_nickname_dialog()
        }

        AccentButton {
            objectName: "save_button"
            Layout.alignment: Qt.AlignTop
            text: "Save"
            onClicked: dialog.save()
        }
    }
}
