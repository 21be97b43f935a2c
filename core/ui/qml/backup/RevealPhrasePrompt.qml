import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex
import Talvex.onboarding

// The passphrase step of the backup phrase dialog. The field is the root's
// reveal_passphrase_input both ways; the controller answers a wrong passphrase in reveal_error.
ColumnLayout {
    objectName: "reveal_phrase_prompt"
    spacing: Theme.spacing_medium

    Text {
        objectName: "prompt_text"
        Layout.fillWidth: true
        text: "Enter your passphrase to reveal the 24-word phrase."
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PassphraseField {
        objectName: "passphrase_field"
        placeholderText: "passphrase"
        text: App.reveal_passphrase_input
        onTextEdited: App.reveal_passphrase_input = text
        onAccepted: App.reveal_backup_phrase()
        // The field lets Enter go on after accepting; it ends here.
        Keys.priority: Keys.AfterItem
        Keys.onReturnPressed: (event) => { event.accepted = true }
        Keys.onEnterPressed: (event) => { event.accepted = true }
    }

    CellLoader {
        objectName: "error_line"
        active: App.reveal_error !== ""
        sourceComponent: RevealPhraseErrorText {}
    }

    DialogButtonRow {
        objectName: "button_row"
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.control_height

        Button {
            objectName: "cancel_button"
            text: "Cancel"
            Layout.fillHeight: true
            Layout.minimumWidth: Theme.control_height_small
            Accessible.role: Accessible.Button
            Accessible.name: text
            // The toolkit wires its own press action only while assistive technology is on.
            Accessible.onPressAction: clicked()
            onClicked: App.close_backup_phrase()
        }

        AccentButton {
            objectName: "reveal_button"
            text: "Reveal"
            onClicked: App.reveal_backup_phrase()
        }
    }
}
