import QtQuick
import Talvex

// The profile menu's way to the username dialog, shown while a username registry is known:
// "Set username" until the user has one, then the username itself, "@" and all.
ProfileMenuEntry {
    objectName: "set_username_entry"

    text: App.own_username_label !== "" ? App.own_username_label : "Set username"
    icon_name: "person_plus"

    onClicked: {
        App.close_profile_menu()
        App.open_username_dialog()
    }
}
