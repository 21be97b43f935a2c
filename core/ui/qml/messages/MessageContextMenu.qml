import QtQuick
import Talvex
import Talvex.friends

// The menu of one message, opened at the pointer by the message row, which leaves the message
// in `message_menu_text`, `delete_target_id`, `delete_target_msg_id` and the pointer in
// `message_menu_x`, `message_menu_y`. Each entry closes the menu first; "Delete" only opens the
// delete dialog, which reads the ids the row left.
PointerMenuFrame {
    id: menu
    objectName: "message_context_menu"

    anchor_x: App.message_menu_x
    anchor_y: App.message_menu_y
    panel_height: 92
    onDismiss: App.message_menu_open = false

    function copy_text() {
        const text = App.message_menu_text
        dismiss()
        App.copy_message_text(text)
    }

    function ask_delete() {
        dismiss()
        App.delete_message_open = true
    }

    FriendMenuEntry {
        objectName: "copy_entry"
        y: Theme.spacing
        text: "Copy"
        icon_name: "copy"
        button_name: "Copy message text"
        onClicked: menu.copy_text()
    }

    FriendMenuEntry {
        objectName: "delete_entry"
        y: 48
        text: "Delete"
        icon_name: "bin"
        entry_colour: Theme.danger_hovered
        hover_colour: Theme.danger_tint
        button_name: "Delete message"
        onClicked: menu.ask_delete()
    }
}
