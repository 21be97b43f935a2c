import QtQuick
import Talvex

// The own profile: the avatar with its letter, the nickname, the username while one is
// registered, and the rows that lead on to the nickname and username dialogs. Nothing but this
// dialog writes `profile_dialog_open` back to false; every way out does so first, and a row
// then asks the controller for the next dialog.
DialogFrame {
    id: dialog
    objectName: "profile_dialog"

    card_width: 320
    body_padding: 0
    body_spacing: 0
    onDismiss: dialog.close()

    function close() {
        App.profile_dialog_open = false
    }

    // The header, with the close button over its top right corner, outside the column's flow.
    Item {
        objectName: "header"
        height: header_column.implicitHeight

        Column {
            id: header_column
            objectName: "header_column"
            width: parent.width
            topPadding: Theme.spacing_xxlarge
            bottomPadding: Theme.spacing_large
            spacing: Theme.spacing_small

            Item {
                objectName: "avatar_row"
                width: parent.width
                height: Theme.avatar_large

                Rectangle {
                    objectName: "avatar"
                    x: (parent.width - width) / 2
                    width: Theme.avatar_large
                    height: Theme.avatar_large
                    radius: Theme.radius_round
                    border.width: 0
                    color: Theme.accent_pressed

                    Text {
                        objectName: "avatar_letter"
                        x: (Theme.avatar_large - width) / 2
                        y: (Theme.avatar_large - height) / 2
                        text: App.own_initial
                        textFormat: Text.PlainText
                        font.pixelSize: 28
                        font.weight: 700
                        color: Theme.white
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.NoWrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            Text {
                objectName: "name_line"
                width: parent.width
                // Only the empty nickname counts as none: one of spaces is shown as it is.
                text: App.own_nickname === "" ? "Unnamed" : App.own_nickname
                textFormat: Text.PlainText
                font.pixelSize: Theme.font_heading
                font.weight: 700
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                objectName: "username_line_site"
                width: parent.width
                active: App.own_username !== ""
                visible: active
                sourceComponent: Component { ProfileDialogDetailText {} }
            }
        }

        DialogCloseButton {
            x: parent.width - width - Theme.spacing_small
            y: Theme.spacing_small
            onActivated: dialog.close()
        }
    }

    Rectangle {
        objectName: "divider"
        height: 1
        color: Theme.hairline
    }

    Column {
        objectName: "actions"
        topPadding: Theme.spacing
        bottomPadding: Theme.spacing
        spacing: Theme.spacing_tiny

        ProfileDialogRow {
            objectName: "edit_nickname_row"
            x: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            label: "Edit nickname"
            icon_name: "pencil"
            onClicked: {
                dialog.close()
                App.open_nickname_dialog()
            }
        }

        Loader {
            objectName: "username_button_site"
            x: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            height: 44
            active: App.username_registry_available
            visible: active
            sourceComponent: Component {
                UsernameButton {
                    label: App.own_username !== "" ? "Change username" : "Set username"
                    onClicked: {
                        dialog.close() // qmllint disable unqualified
                        App.open_username_dialog()
                    }
                }
            }
        }
    }
}
