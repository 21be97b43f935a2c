import QtQuick
import Talvex

// The actions on the open conversation's friend, below the conversation header at the right.
// Every way out goes through `close_contact_menu`, whose handler clears the flag and with it
// this menu; an entry then raises the flag of the overlay that does the work. Whatever an
// entry hands on is read before the closing call, since the menu may be gone after it.
MenuFrame {
    id: menu
    objectName: "chat_actions_menu"

    panel_x: App.content_width - panel_width - Theme.spacing_medium
    panel_y: Theme.header_height
    panel_height: 132
    shadow_blur: 0
    onDismiss: App.close_contact_menu()

    function view_profile() {
        App.close_contact_menu()
        App.contact_profile_open = true
    }

    function rename() {
        App.close_contact_menu()
        App.open_rename_friend()
    }

    function remove_friend() {
        const n = App.selected_contact
        const rows = App.contacts
        const known = rows !== null && n >= 0 && n < rows.count
        const row = known ? rows.get(n) : null
        const name = row ? (row.name || "") : ""
        App.close_contact_menu()
        if (known)
            App.remove_friend_name = name
        App.remove_friend_open = true
    }

    FriendMenuEntry {
        objectName: "view_profile_entry"
        y: Theme.spacing
        text: "View profile"
        icon_name: "person"
        onClicked: menu.view_profile()
    }

    FriendMenuEntry {
        objectName: "rename_entry"
        y: 48
        text: "Rename"
        icon_name: "pencil"
        onClicked: menu.rename()
    }

    FriendMenuEntry {
        objectName: "remove_entry"
        y: 88
        text: "Remove friend"
        icon_name: "bin"
        entry_colour: Theme.danger_hovered
        hover_colour: Theme.danger_tint
        onClicked: menu.remove_friend()
    }
}
