import QtQuick
import Talvex

// The context menu of one contact row, opened at the pointer by the row's right-button press,
// which leaves a snapshot of the row in `chat_menu_peer`, `chat_menu_name`, `chat_menu_muted`
// and the pointer in `chat_menu_x`, `chat_menu_y` (window coordinates). The menu closes itself
// by clearing `chat_menu_open`; each entry does that first, so it reads the snapshot before.
FocusScope {
    id: menu
    objectName: "contact_row_menu"

    readonly property real card_height: 177

    // The main screen's top-left corner in window coordinates: the menu lies at its origin.
    property int origin_tick: 0
    readonly property point origin: {
        void origin_tick
        void menu.parent
        void App.content_width
        void App.content_height
        void App.custom_title_bar
        return menu.mapToItem(null, 0, 0)
    }
    // The card's corner at the pointer, kept 8 px inside every edge; where the screen is too
    // small for both margins the right and bottom ones win.
    readonly property real card_x: Math.min(App.content_width - 208, Math.max(App.chat_menu_x - origin.x, 8))
    readonly property real card_y: Math.min(App.content_height - card_height - 8, Math.max(App.chat_menu_y - origin.y, 8))

    function start_up() { menu.forceActiveFocus() }

    Component.onCompleted: origin_tick++

    function close() { App.chat_menu_open = false }

    function show_profile() {
        const peer = App.chat_menu_peer
        close()
        App.select_chat(peer)
        App.contact_profile_open = true
    }

    function rename() {
        const peer = App.chat_menu_peer
        close()
        App.select_chat(peer)
        App.open_rename_friend()
    }

    function toggle_mute() {
        const peer = App.chat_menu_peer
        const muted = App.chat_menu_muted
        close()
        App.set_contact_muted(peer, !muted)
    }

    function remove_friend() {
        const peer = App.chat_menu_peer
        const name = App.chat_menu_name
        close()
        App.select_chat(peer)
        App.remove_friend_name = name
        App.remove_friend_open = true
    }

    x: 0
    y: 0
    width: App.content_width
    height: App.content_height

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            menu.close()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Theme.transparent

        OverlayBackdrop {
            objectName: "backdrop_area"
            anchors.fill: parent
            onLeft_clicked: menu.close()
        }

        SoftShadow {
            objectName: "card_shadow"
            x: card.x
            y: card.y
            width: card.width
            height: card.height
            radius: Theme.radius
            offset_y: 4
            blur: 12
            shadow_color: Theme.shadow_strong
        }

        Rectangle {
            id: card
            objectName: "card"
            x: menu.card_x
            y: menu.card_y
            width: 200
            height: menu.card_height
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
            radius: 11

            // Takes the presses on the padding, between the entries and on the separator.
            MouseArea {
                objectName: "card_area"
                anchors.fill: parent
            }

            FriendMenuEntry {
                objectName: "profile_entry"
                y: 8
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
                x: 8
                y: 128
                width: 184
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
    }
}
