import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Talvex
import Talvex.onboarding

// The shared parts laid out on the content area, for the screenshot.
Item {
    id: showcase
    anchors.fill: parent
    property bool with_dialog: false

    ColumnLayout {
        x: 40
        y: 120
        width: 360
        spacing: 12

        Text { text: "Unlock"; font.pixelSize: 22; font.weight: 700; color: "#29261f" }
        TextField { Layout.fillWidth: true; placeholderText: "passphrase"; echoMode: TextInput.Password; text: "secret" }
        UnlockErrorText {}
        PrimaryButton { text: "Unlock" }
        RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            AccentButton { text: "Accept" }
            AccentButton { text: "Restart now" }
        }
    }

    Loader {
        anchors.fill: parent
        active: showcase.with_dialog
        sourceComponent: DialogFrame {
            dialog_width: 400
            Component.onCompleted: start_up()

            DialogTitle { text: "Sign out?" }
            DialogMessage { text: "You will need your passphrase to unlock this account again." }
            DialogButtonRow {
                DialogButton { text: "Cancel"; has_pressed_colour: true }
                DialogButton { text: "Sign out"; variant: "destructive" }
            }
        }
    }
}
