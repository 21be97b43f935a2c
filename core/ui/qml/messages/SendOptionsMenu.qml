import QtQuick
import Talvex
import Talvex.friends

// The send button's menu: its panel's bottom-right corner at the pointer of the right press.
// The one entry closes the menu, then sends the draft without a notification at the peer; the
// send handler takes the draft itself and empties it.
PointerMenuFrame {
    id: menu
    objectName: "send_options_menu"

    anchor_x: App.send_menu_x
    anchor_y: App.send_menu_y
    lead_x: -panel_width
    lead_y: -panel_height
    panel_height: 52
    onDismiss: App.send_menu_open = false

    function send_silently() {
        dismiss()
        App.send_message(true)
    }

    FriendMenuEntry {
        objectName: "silent_send_entry"
        y: Theme.spacing
        text: "Send without sound"
        icon_name: "bell_off"
        onClicked: menu.send_silently()
    }
}
