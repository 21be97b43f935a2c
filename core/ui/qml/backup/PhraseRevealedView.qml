import QtQuick
import QtQuick.Layouts
import Talvex

// The revealed 24 words, selectable but not editable. The box grows with the words, so all of
// them show at any width and nobody copies a phrase that was cut off.
ColumnLayout {
    objectName: "phrase_revealed_view"
    spacing: 12

    Text {
        objectName: "warning_text"
        Layout.fillWidth: true
        text: "Keep these 24 words safe and offline. Anyone with them can read your messages."
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        objectName: "phrase_box"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(90, phrase_field.implicitHeight + 16)
        color: Theme.window
        radius: Theme.radius_small

        TextEdit {
            id: phrase_field
            objectName: "phrase_field"
            x: 12
            y: 8
            width: parent.width - 24
            height: parent.height - 16
            text: App.revealed_phrase
            textFormat: TextEdit.PlainText
            font.family: Theme.mono_family
            font.pixelSize: Theme.font_body
            color: Theme.text_secondary
            wrapMode: TextEdit.WordWrap
            readOnly: true
            selectByMouse: true
            persistentSelection: false
            activeFocusOnTab: true
            Accessible.role: Accessible.EditableText
            Accessible.readOnly: true
        }
    }

    DialogButtonRow {
        objectName: "button_row"
        Layout.fillWidth: true
        Layout.preferredHeight: 34

        AccentButton {
            objectName: "done_button"
            text: "Done"
            onClicked: App.close_backup_phrase()
        }
    }
}
