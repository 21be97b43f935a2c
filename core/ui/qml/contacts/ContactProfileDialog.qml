import QtQuick
import Talvex
import Talvex.friends
import Talvex.profile

// The profile of the friend whose conversation is open: the avatar in the friend's colour with
// the online dot while the peer is connected, the name, "Online" or "Offline", the username
// when there is one, and four actions. It follows the friend's row of `contacts` live. Every
// way out writes `contact_profile_open` back to false itself; only muting and renaming call
// the controller.
DialogFrame {
    id: dialog
    objectName: "contact_profile_dialog"

    card_width: 320
    body_padding: 0
    body_spacing: 0
    onDismiss: dialog.close()

    readonly property var empty_contact: ({ endpoint_id: "", initial: "", last_message: "", name: "",
                                            username: "", color_index: 0, unread: 0, muted: false,
                                            online: false })
    // Bumped on every change of the contact rows, so that the record follows its row.
    property int contacts_revision: 0
    readonly property var contact: {
        void contacts_revision
        const n = App.selected_contact
        if (!App.contacts || n < 0 || n >= App.contacts.count)
            return empty_contact
        return App.contacts.get(n)
    }
    readonly property color avatar_colour: Theme.avatar_colour(contact.color_index)

    function close() {
        App.contact_profile_open = false
    }
    function toggle_mute() {
        App.set_contact_muted(contact.endpoint_id, !contact.muted)
        close()
    }
    function rename() {
        close()
        App.open_rename_friend()
    }
    function remove() {
        const name = contact.name
        close()
        App.remove_friend_name = name
        App.remove_friend_open = true
    }

    Connections {
        target: App.contacts
        function onDataChanged() { ++dialog.contacts_revision }
        function onModelReset() { ++dialog.contacts_revision }
        function onCountChanged() { ++dialog.contacts_revision }
    }
    Connections {
        target: App
        function onContactsChanged() { ++dialog.contacts_revision }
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

                Item {
                    objectName: "avatar_box"
                    x: (parent.width - Theme.avatar_large) / 2
                    width: Theme.avatar_large
                    height: Theme.avatar_large

                    Rectangle {
                        objectName: "avatar"
                        width: Theme.avatar_large
                        height: Theme.avatar_large
                        radius: Theme.radius_round
                        border.width: 0
                        color: dialog.avatar_colour

                        Text {
                            objectName: "avatar_letter"
                            x: (Theme.avatar_large - width) / 2
                            y: (Theme.avatar_large - height) / 2
                            text: dialog.contact.initial
                            textFormat: Text.PlainText
                            font.pixelSize: 28
                            font.weight: 700
                            color: Theme.white
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    Loader {
                        objectName: "online_dot_site"
                        active: App.chat_open
                        sourceComponent: Component { ContactProfileOnlineDot {} }
                    }
                }
            }

            Text {
                objectName: "name_text"
                width: parent.width
                text: dialog.contact.name
                textFormat: Text.PlainText
                font.pixelSize: Theme.font_heading
                font.weight: 700
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "status_text"
                width: parent.width
                text: App.chat_open ? "Online" : "Offline"
                font.pixelSize: Theme.font_caption
                color: App.chat_open ? Theme.online : Theme.text_muted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                objectName: "username_line_site"
                width: parent.width
                active: dialog.contact.username !== ""
                visible: active
                sourceComponent: Component { ContactProfileDetailText { text: dialog.contact.username } } // qmllint disable unqualified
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
            objectName: "send_message_row"
            x: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            label: "Send message"
            icon: Component { FriendMenuIcon { objectName: "icon"; name: "speech_bubble"; color: Theme.text_secondary } }
            onClicked: dialog.close()
        }

        ProfileDialogRow {
            objectName: "rename_row"
            x: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            label: "Rename"
            icon: Component { FriendMenuIcon { objectName: "icon"; name: "pencil"; color: Theme.text_secondary } }
            onClicked: dialog.rename()
        }

        ProfileDialogRow {
            objectName: "mute_row"
            x: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            label: dialog.contact.muted ? "Unmute" : "Mute"
            icon: Component {
                FriendMenuIcon { objectName: "icon"; name: dialog.contact.muted ? "bell" : "bell_off"; color: Theme.text_secondary } // qmllint disable unqualified
            }
            onClicked: dialog.toggle_mute()
        }

        ProfileDialogRow {
            objectName: "remove_row"
            x: Theme.spacing
            width: parent.width - 2 * Theme.spacing
            label: "Remove friend"
            hover_colour: Theme.danger_tint
            label_colour: Theme.danger_hovered
            icon: Component { FriendMenuIcon { objectName: "icon"; name: "bin"; color: Theme.danger_hovered } }
            onClicked: dialog.remove()
        }
    }
}
