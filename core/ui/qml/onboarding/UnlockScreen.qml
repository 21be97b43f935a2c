import QtQuick
import QtQuick.Layouts
import Talvex

// Opens the identity stored on this device with its passphrase: Return in the field or the
// "Unlock" button. The controller derives the key and answers through onboarding_error or by
// opening the account.
OnboardingFrame {
    id: screen
    objectName: "UnlockScreen"
    centred: true

    SubmitGate {
        id: gate
        objectName: "submit_gate"
    }

    function unlock() {
        gate.run(() => App.unlock_account())
    }

    OnboardingHeading {
        objectName: "heading"
        text: "Welcome back"
        font.pixelSize: 28
        horizontalAlignment: Text.AlignHCenter
    }

    OnboardingNote {
        objectName: "subtitle"
        text: "Enter your passphrase"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
    }

    // The field keeps its 320 px at the column's left edge, also when the column is narrower:
    // its cell spans the column, so the texts and the button keep the column's width.
    Item {
        objectName: "field_cell"
        Layout.fillWidth: true
        Layout.minimumHeight: Math.max(Theme.control_height_small, passphrase_field.implicitHeight)
        Layout.preferredHeight: Math.max(Theme.control_height_small, passphrase_field.implicitHeight)

        PassphraseField {
            id: passphrase_field
            objectName: "passphrase_field"
            width: 320
            height: parent.height
            placeholderText: "passphrase"
            text: App.passphrase_input
            onTextEdited: App.passphrase_input = text
            onAccepted: screen.unlock()
        }
    }

    ErrorLineSlot {
        sourceComponent: UnlockErrorText {}
    }

    PrimaryButton {
        objectName: "unlock_button"
        text: "Unlock"
        onClicked: screen.unlock()
    }
}
