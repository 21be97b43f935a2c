import QtQuick
import Talvex

// Asks whether the message the menu was opened for goes only here or for everyone in the
// chat. The ids are the ones the message row left in `delete_target_id` and
// `delete_target_msg_id`; they are passed on as they stand. The delete handler closes the
// dialog; Cancel, Escape and a click outside the card close it here.
DialogFrame {
    id: dialog
    objectName: "delete_message_dialog"

    // A narrow phone window takes the card down to its own width less 24.
    readonly property real narrow_width: Window.width - 2 * Theme.spacing_medium
    dialog_width: App.force_mobile && narrow_width < 400 ? narrow_width : 400
    onDismiss: App.delete_message_open = false

    DialogTitle {
        objectName: "title_text"
        text: "Delete message?"
    }

    DialogMessage {
        objectName: "body_text"
        text: "Remove it only for you, or for everyone in this chat."
    }

    // Only a message with a wire id can be withdrawn at the peer.
    Loader {
        objectName: "delete_for_everyone_site"
        active: App.delete_target_msg_id !== "" && App.delete_target_msg_id !== "0"
        visible: active
        height: Theme.control_height_xlarge
        sourceComponent: Component { DeleteForEveryoneButton {} }
    }

    DialogButton {
        objectName: "delete_for_me_button"
        height: Theme.control_height_xlarge
        text: "Delete for me"
        has_pressed_colour: true
        onClicked: App.delete_message(App.delete_target_id, App.delete_target_msg_id, false)
    }

    PushArea {
        id: cancel_button
        objectName: "cancel_button"
        height: Theme.control_height_xlarge
        hoverEnabled: true
        Accessible.name: "Cancel"
        onClicked: App.delete_message_open = false

        Rectangle {
            objectName: "face"
            anchors.fill: parent
            radius: Theme.radius
            color: cancel_button.containsMouse ? Theme.hover_fill : Theme.transparent

            Text {
                objectName: "label"
                anchors.fill: parent
                text: "Cancel"
                textFormat: Text.PlainText
                font.pixelSize: Theme.font_body
                color: Theme.text_secondary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
