import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// The backup-phrase actions in one row: "Copy phrase" at the left, "Maybe later" and
// "I wrote it down" at the right.
RowLayout {
    objectName: "PhraseActionsA"
    spacing: Theme.spacing

    Button {
        objectName: "copy_button"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Layout.fillHeight: true
        Layout.preferredHeight: Theme.control_height
        text: "Copy phrase"
        onClicked: App.copy_backup_phrase()
    }

    Item {
        objectName: "spacer"
        Layout.fillWidth: true
    }

    Button {
        objectName: "postpone_button"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Layout.fillHeight: true
        Layout.preferredHeight: Theme.control_height
        text: "Maybe later"
        onClicked: App.postpone_phrase_backup()
    }

    PrimaryButton {
        objectName: "confirm_button"
        Layout.fillWidth: false
        Layout.alignment: Qt.AlignTop
        text: "I wrote it down"
        onClicked: App.confirm_phrase_saved()
    }
}
