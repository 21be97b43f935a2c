import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// The backup-phrase actions stacked for a narrow window: "I wrote it down" on top, then
// "Copy phrase" and "Maybe later", all as wide as the column.
ColumnLayout {
    objectName: "PhraseActionsB"
    spacing: Theme.spacing

    PrimaryButton {
        objectName: "confirm_button"
        text: "I wrote it down"
        onClicked: App.confirm_phrase_saved()
    }

    Button {
        objectName: "copy_button"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Layout.fillWidth: true
        text: "Copy phrase"
        onClicked: App.copy_backup_phrase()
    }

    Button {
        objectName: "postpone_button"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Layout.fillWidth: true
        text: "Maybe later"
        onClicked: App.postpone_phrase_backup()
    }
}
