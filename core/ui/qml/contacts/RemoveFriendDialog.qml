import QtQuick
import Talvex

// The confirmation before a friend is removed. It writes no root flag itself: both callbacks'
// handlers clear `remove_friend_open`, and confirming removes the friend of the open
// conversation only after that. Assistive technology presses either button as a click does.
DialogFrame {
    objectName: "remove_friend_dialog"

    card_width: 400
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing_medium
    onDismiss: App.cancel_remove_friend()

    DialogTitle {
        objectName: "title"
        text: "Remove " + App.remove_friend_name + "?"
    }

    DialogMessage {
        objectName: "explanation"
        text: "This deletes the conversation locally and stops accepting messages from this peer. They can re-add you later."
    }

    DialogButtonRow {
        objectName: "button_row"

        DialogButton {
            objectName: "cancel_button"
            text: "Cancel"
            has_pressed_colour: true
            onClicked: App.cancel_remove_friend()
        }

        DialogButton {
            objectName: "remove_button"
            text: "Remove"
            variant: "destructive"
            Accessible.name: "Remove friend"
            onClicked: App.confirm_remove_friend()
        }
    }
}
