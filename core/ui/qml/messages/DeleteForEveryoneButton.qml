import Talvex

// The red "Delete for everyone" row of the delete dialog: deletes the message here and asks
// the peer to delete it too. It leaves the closing to the delete handler. Never takes keyboard
// focus; a label wider than the row is cut at the row's edges.
DialogButton {
    objectName: "delete_for_everyone_button"
    height: Theme.control_height_xlarge
    clip: true
    text: "Delete for everyone"
    variant: "destructive"
    onClicked: App.delete_message(App.delete_target_id, App.delete_target_msg_id, true)
}
