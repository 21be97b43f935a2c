import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex

// The create-account step: the passphrase that protects the new identity on this device, typed
// twice. The controller checks the two texts and answers through onboarding_error or by moving
// on to the backup phrase.
OnboardingFrame {
    id: screen
    objectName: "SetPassphraseScreen"

    SubmitGate { id: gate }

    function create_clicked() {
        gate.run(() => App.create_account())
    }

    Text {
        objectName: "heading"
        Layout.fillWidth: true
        text: "Set a passphrase"
        font.family: "Georgia"
        font.pixelSize: 26
        font.weight: 700
        color: "#29261f"
        wrapMode: Text.NoWrap
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "subtitle"
        Layout.fillWidth: true
        text: "Used to unlock this device. Not stored anywhere \u2014 if you forget it, you'll need the 24-word phrase to recover."
        color: "#6e6a60"
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    TextField {
        objectName: "passphrase_field"
        Layout.fillWidth: true
        Layout.minimumHeight: 32
        echoMode: TextInput.Password
        Accessible.role: Accessible.EditableText
        Accessible.passwordEdit: true
        placeholderText: "passphrase"
        text: App.passphrase_input
        onTextEdited: App.passphrase_input = text
    }

    TextField {
        objectName: "repeat_field"
        Layout.fillWidth: true
        Layout.minimumHeight: 32
        echoMode: TextInput.Password
        Accessible.role: Accessible.EditableText
        Accessible.passwordEdit: true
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
        Layout.minimumHeight: 34
        Layout.maximumHeight: 34
        spacing: 8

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
