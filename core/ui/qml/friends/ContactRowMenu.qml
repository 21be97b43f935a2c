import QtQuick
import Talvex

// The context menu of one contact row, opened at the pointer by the row's right-button press,
// which leaves a snapshot of the row in `chat_menu_peer`, `chat_menu_name`, `chat_menu_muted`
// and the pointer in `chat_menu_x`, `chat_menu_y` (window coordinates). The menu closes itself
// by clearing `chat_menu_open`; each entry does that first, so it reads the snapshot before.
PointerMenuFrame {
    id: menu
    objectName: "contact_row_menu"

    anchor_x: App.chat_menu_x
    anchor_y: App.chat_menu_y
    panel_height: 177
    onDismiss: App.chat_menu_open = false

    function show_profile() {
        const peer = App.chat_menu_peer
        dismiss()
        App.select_chat(peer)
        App.contact_profile_open = true
    }

    function rename() {
        const peer = App.chat_menu_peer
        dismiss()
        App.select_chat(peer)
        App.open_rename_friend()
    }

    function toggle_mute() {
        const peer = App.chat_menu_peer
        const muted = App.chat_menu_muted
        dismiss()
        App.set_contact_muted(peer, !muted)
    }

    function remove_friend() {
        const peer = App.chat_menu_peer
        const name = App.chat_menu_name
        dismiss()
        App.select_chat(peer)
        App.remove_friend_name = name
        App.remove_friend_open = true
    }

    FriendMenuEntry {
        objectName: "profile_entry"
        y: Theme.spacing
        text: "Profile"
        icon_name: "person"
        onClicked: menu.show_profile()
    }

    FriendMenuEntry {
        objectName: "rename_entry"
        y: 48
        text: "Rename"
        icon_name: "pencil"
        onClicked: menu.rename()
    }

    FriendMenuEntry {
        objectName: "mute_entry"
        y: 88
        text: App.chat_menu_muted ? "Unmute" : "Mute"
        icon_name: App.chat_menu_muted ? "bell" : "bell_off"
        onClicked: menu.toggle_mute()
    }

    Rectangle {
        objectName: "separator"
        x: Theme.spacing
        y: 128
        width: menu.panel_width - 2 * Theme.spacing
        height: 1
        color: Theme.border
    }

    FriendMenuEntry {
        objectName: "remove_entry"
        y: 133
        text: "Remove friend"
        icon_name: "bin"
        entry_colour: Theme.danger_hovered
        hover_colour: Theme.danger_tint
        onClicked: menu.remove_friend()
    }
}
