import QtQuick
import Talvex

// The drop-down menu of the own identity, opened from the own avatar and name. An invisible
// backdrop over the whole content area takes the clicks outside the panel and closes the menu;
// Escape closes it too. Every entry but "Copy ID" closes the menu before its own action. The
// menu never writes `profile_menu_open`: `close_profile_menu` does.
MenuFrame {
    id: menu
    objectName: "profile_menu"

    panel_x: Theme.spacing_medium
    panel_y: Theme.header_height
    panel_width: App.force_mobile ? Math.min(App.content_width - 2 * Theme.spacing_medium, 320) : 320
    panel_height: column.implicitHeight + 2 * Theme.spacing_medium
    shadow_blur: 0
    onDismiss: App.close_profile_menu()

    Column {
        id: column
        objectName: "panel_column"
        x: Theme.spacing_medium
        y: Theme.spacing_medium
        width: menu.panel_width - 2 * Theme.spacing_medium
        spacing: Theme.spacing_small

        Column {
            objectName: "header"
            width: parent.width
            padding: Theme.spacing_small
            spacing: Theme.spacing_small

            Text {
                objectName: "caption"
                width: parent.width - 2 * Theme.spacing_small
                text: "Your ID"
                font.pixelSize: 10
                color: Theme.text_secondary
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "id_text"
                width: parent.width - 2 * Theme.spacing_small
                text: App.own_endpoint_id
                textFormat: Text.PlainText
                font.family: Theme.mono_family
                font.pixelSize: 10
                color: Theme.text_secondary
                // An id has no spaces: it breaks wherever the line is full.
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        ProfileMenuEntry {
            objectName: "profile_entry"
            width: parent.width
            text: "Profile"
            icon_name: "person"
            icon_colour: Theme.accent
            button_name: "Open your profile"
            onClicked: {
                App.close_profile_menu()
                App.profile_dialog_open = true
            }
        }

        Rectangle { objectName: "separator_1"; width: parent.width; height: 1; color: Theme.border }

        ProfileMenuEntry {
            objectName: "invite_entry"
            width: parent.width
            text: "Share invite (QR)"
            icon_name: "person_plus"
            icon_colour: Theme.accent
            button_name: "Share invite — show QR code"
            onClicked: {
                App.close_profile_menu()
                App.open_invite()
            }
        }

        ProfileMenuEntry {
            objectName: "copy_id_entry"
            width: parent.width
            text: "Copy ID"
            icon_name: "copy"
            onClicked: App.copy_my_id()
        }

        Rectangle { objectName: "separator_2"; width: parent.width; height: 1; color: Theme.border }

        ProfileMenuEntry {
            objectName: "nickname_entry"
            width: parent.width
            text: "Edit nickname"
            icon_name: "pencil"
            onClicked: {
                App.close_profile_menu()
                App.open_nickname_dialog()
            }
        }

        Loader {
            objectName: "set_username_site"
            width: parent.width
            height: Theme.control_height_small
            active: App.username_registry_available
            visible: active
            sourceComponent: Component { SetUsernameItem {} }
        }

        ProfileMenuEntry {
            objectName: "backup_entry"
            width: parent.width
            text: "Show backup phrase"
            icon_name: "key"
            onClicked: {
                App.close_profile_menu()
                App.open_backup_phrase()
            }
        }

        ProfileMenuEntry {
            objectName: "about_entry"
            width: parent.width
            text: "About"
            icon_name: "info"
            onClicked: {
                App.close_profile_menu()
                App.open_about()
            }
        }

        ProfileMenuEntry {
            objectName: "updates_entry"
            width: parent.width
            text: "Updates"
            icon_name: "download"
            button_name: "Open updates settings"
            onClicked: {
                App.close_profile_menu()
                App.open_updates()
            }
        }

        Rectangle { objectName: "separator_3"; width: parent.width; height: 1; color: Theme.border }

        ProfileMenuEntry {
            objectName: "sign_out_entry"
            width: parent.width
            text: "Sign out"
            icon_name: "sign_out"
            icon_colour: Theme.danger_hovered
            label_colour: Theme.danger_hovered
            hover_colour: Theme.danger_tint
            onClicked: {
                App.close_profile_menu()
                App.sign_out_open = true
            }
        }
    }
}
