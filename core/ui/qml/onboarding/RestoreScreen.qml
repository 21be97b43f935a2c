import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// Brings an existing identity to this device: the 24-word backup phrase, typed or pasted, and a
// new passphrase for this device. Checking the words and deriving the key is the controller's.
OnboardingFrame {
    id: screen
    objectName: "RestoreScreen"

    SubmitGate {
        id: gate
        objectName: "submit_gate"
    }

    function restore_clicked() {
        gate.run(() => App.restore_account())
    }

    OnboardingHeading {
        objectName: "heading"
        text: "Restore from backup phrase"
    }

    OnboardingNote {
        objectName: "subtitle"
        text: "Type or paste your 24 words separated by spaces."
        wrapMode: Text.NoWrap
    }

    RowLayout {
        objectName: "paste_row"
        Layout.fillWidth: true
        spacing: Theme.spacing

        Button {
            objectName: "paste_button"
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: clicked()
            Layout.minimumWidth: Math.max(Theme.control_height_small, implicitWidth)
            Layout.minimumHeight: Math.max(Theme.control_height_small, implicitHeight)
            Layout.fillHeight: true
            text: "Paste 24 words"
            onClicked: App.paste_backup_phrase()
        }

        Item {
            Layout.fillWidth: true
        }
    }

    Rectangle {
        objectName: "phrase_box"
        Layout.fillWidth: true
        Layout.minimumHeight: 100
        Layout.preferredHeight: 100
        color: Theme.surface
        radius: Theme.radius

        // Words that do not fit the box scroll inside it, following the text cursor, rather than
        // running over the passphrase field below.
        Flickable {
            id: phrase_view
            objectName: "phrase_view"
            x: Theme.spacing_medium
            y: Theme.spacing_medium
            width: parent.width - 2 * Theme.spacing_medium
            height: parent.height - 2 * Theme.spacing_medium
            contentWidth: width
            contentHeight: phrase_input.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            function follow(cursor) {
                if (cursor.y < contentY)
                    contentY = cursor.y
                else if (cursor.y + cursor.height > contentY + height)
                    contentY = cursor.y + cursor.height - height
            }

            TextEdit {
                id: phrase_input
                objectName: "phrase_input"
                width: phrase_view.width
                height: Math.max(phrase_view.height, implicitHeight)
                text: App.restore_phrase_input
                onTextChanged: {
                    if (text !== App.restore_phrase_input)
                        App.restore_phrase_input = text
                }
                onCursorRectangleChanged: phrase_view.follow(cursorRectangle)
                textFormat: TextEdit.PlainText
                font.pixelSize: Theme.font_body
                color: Theme.text_secondary
                wrapMode: TextEdit.WordWrap
                selectByMouse: true
                activeFocusOnTab: true
                // Tab moves on rather than typing a tab: the words are separated by spaces.
                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                selectionColor: screen.scroll_view.palette.highlight
                selectedTextColor: screen.scroll_view.palette.highlightedText
                Accessible.role: Accessible.EditableText
            }
        }
    }

    PassphraseField {
        objectName: "passphrase_field"
        Layout.minimumWidth: 160
        placeholderText: "new passphrase for this device"
        text: App.passphrase_input
        onTextEdited: App.passphrase_input = text
    }

    ErrorLineSlot {
        sourceComponent: RestoreErrorText {}
    }

    RowLayout {
        objectName: "button_row"
        Layout.fillWidth: true
        Layout.minimumHeight: Theme.control_height
        Layout.maximumHeight: Theme.control_height
        spacing: Theme.spacing

        Item {
            Layout.fillWidth: true
        }

        PrimaryButton {
            objectName: "restore_button"
            Layout.fillWidth: false
            text: "Restore"
            onClicked: screen.restore_clicked()
        }
    }
}
