import QtQuick
import QtQuick.Layouts
import Talvex

// The create-account step: the passphrase that protects the new identity on this device, typed
// twice. The controller checks the two texts and answers through onboarding_error or by moving
// on to the backup phrase.
OnboardingFrame {
    id: screen
    objectName: "SetPassphraseScreen"

    SubmitGate {
        id: gate
        objectName: "submit_gate"
    }

    function create_clicked() {
        gate.run(() => App.create_account())
    }

    OnboardingHeading {
        objectName: "heading"
        text: "Set a passphrase"
    }

    OnboardingNote {
        objectName: "subtitle"
        text: "Used to unlock this device. Not stored anywhere \u2014 if you forget it, you'll need the 24-word phrase to recover."
    }

    PassphraseField {
        objectName: "passphrase_field"
        placeholderText: "passphrase"
        text: App.passphrase_input
        onTextEdited: App.passphrase_input = text
    }

    PassphraseField {
        objectName: "repeat_field"
        placeholderText: "repeat passphrase"
        text: App.passphrase_repeat_input
        onTextEdited: App.passphrase_repeat_input = text
    }

    ErrorLineSlot {
        sourceComponent: SetPassphraseErrorText {}
    }

    RowLayout {
        objectName: "button_row"
        Layout.fillWidth: true
        Layout.minimumHeight: Theme.control_height
        Layout.maximumHeight: Theme.control_height
        spacing: Theme.spacing

        Item {
            objectName: "button_spacer"
            Layout.fillWidth: true
        }

        PrimaryButton {
            objectName: "create_button"
            Layout.fillWidth: false
            text: "Create account"
            onClicked: screen.create_clicked()
        }
    }
}
