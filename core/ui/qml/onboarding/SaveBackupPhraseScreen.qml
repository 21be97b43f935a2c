import QtQuick
import QtQuick.Layouts
import Talvex

// The 24 words of a new identity, shown once right after the account is created, with the row
// of actions under them: copy, put off, or confirm that they are written down.
OnboardingFrame {
    id: screen
    objectName: "SaveBackupPhraseScreen"
    fill: true
    spacing: Theme.spacing_large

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
            x: Theme.spacing_large
            y: Theme.spacing_large
            width: parent.width - 2 * Theme.spacing_large
            height: parent.height - 2 * Theme.spacing_large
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
