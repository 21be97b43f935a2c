import QtQuick
import Talvex

// The confirmation before the account is locked. It writes no root flag itself: both
// callbacks' handlers clear `sign_out_open`, and confirming signs out only after that.
DialogFrame {
    objectName: "sign_out_dialog"

    card_width: 400
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing_medium
    onDismiss: App.cancel_sign_out()

    DialogTitle {
        objectName: "title"
        text: "Sign out?"
    }

    DialogMessage {
        objectName: "message"
        text: "Your local identity stays on this device. You'll need your passphrase to unlock again."
    }

    DialogButtonRow {
        objectName: "button_row"

        DialogButton {
            objectName: "cancel_button"
            text: "Cancel"
            has_pressed_colour: true
            onClicked: App.cancel_sign_out()
        }

        DialogButton {
            objectName: "sign_out_button"
            text: "Sign out"
            variant: "destructive"
            onClicked: App.confirm_sign_out()
        }
    }
}
