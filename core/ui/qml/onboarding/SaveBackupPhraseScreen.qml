import QtQuick
import QtQuick.Layouts
import Talvex

// The 24 words of a new identity, shown once right after the account is created, with the row
// of actions under them: copy, put off, or confirm that they are written down.
OnboardingFrame {
    id: screen
    objectName: "SaveBackupPhraseScreen"
    fill: true
    spacing: 16

    OnboardingHeading {
        objectName: "heading"
        text: "Save your backup phrase"
    }

    OnboardingNote {
        objectName: "explanation"
        text: "These 24 words are the ONLY way to recover your account if you lose this device. Write them down on paper. Anyone with these words can read your messages \u2014 keep them secret."
    }

    Rectangle {
        objectName: "phrase_box"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 200
        Layout.preferredHeight: 200
        color: Theme.surface
        radius: Theme.radius

        TextEdit {
            objectName: "phrase_field"
            x: 16
            y: 16
            width: parent.width - 32
            height: parent.height - 32
            text: App.new_backup_phrase
            textFormat: TextEdit.PlainText
            font.family: Theme.mono_family
            font.pixelSize: Theme.font_title
            color: Theme.text_secondary
            wrapMode: TextEdit.WordWrap
            readOnly: true
            selectByMouse: true
            activeFocusOnTab: true
            selectionColor: screen.scroll_view.palette.highlight
            selectedTextColor: screen.scroll_view.palette.highlightedText
            Accessible.role: Accessible.EditableText
            Accessible.readOnly: true
        }
    }

    CellLoader {
        objectName: "actions_a"
        active: !App.force_mobile
        sourceComponent: PhraseActionsA {}
    }

    CellLoader {
        objectName: "actions_b"
        active: App.force_mobile
        sourceComponent: PhraseActionsB {}
    }
}
