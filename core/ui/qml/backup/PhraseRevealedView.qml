import QtQuick
import QtQuick.Layouts
import Talvex

// The revealed 24 words, selectable but not editable. The box grows with the words, so all of
// them show at any width and nobody copies a phrase that was cut off.
ColumnLayout {
    objectName: "phrase_revealed_view"
    spacing: Theme.spacing_medium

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
        Layout.preferredHeight: Math.max(90, phrase_field.implicitHeight + 2 * Theme.spacing)
        color: Theme.window
        radius: Theme.radius_small

        TextEdit {
            id: phrase_field
            objectName: "phrase_field"
            x: Theme.spacing_medium
            y: Theme.spacing
            width: parent.width - 2 * Theme.spacing_medium
            height: parent.height - 2 * Theme.spacing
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
        Layout.preferredHeight: Theme.control_height

        AccentButton {
            objectName: "done_button"
            text: "Done"
            onClicked: App.close_backup_phrase()
        }
    }
}
