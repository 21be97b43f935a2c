import QtQuick
import QtQuick.Controls.Basic
import Talvex

// The friends pane: the header row, a hairline, the "Friends" caption, the contact list and
// the add-friend button, stacked inside a 16 px padding with 12 px between the bands. The
// list takes what the fixed bands leave, at least 50 px.
Rectangle {
    id: sidebar
    objectName: "sidebar"

    signal bell_activated()

    readonly property alias avatar_button: sidebar_header.avatar_button
    readonly property alias header: sidebar_header
    readonly property real padding: Theme.spacing_large
    readonly property real gap: Theme.spacing_medium

    // A pane of no width draws nothing and takes no input.
    visible: width > 0
    color: Theme.surface

    Item {
        id: sidebar_clip
        objectName: "sidebar_clip"
        width: sidebar.width
        height: sidebar.height
        clip: true

        readonly property real inner: width - 2 * sidebar.padding
        readonly property real list_y: friends_caption.y + friends_caption.height + sidebar.gap
        readonly property real list_height: Math.max(50, height - list_y - sidebar.gap - add_friend_button.height - sidebar.padding)

        SidebarHeader {
            id: sidebar_header
            x: sidebar.padding
            y: sidebar.padding
            width: sidebar_clip.inner
            onBell_activated: sidebar.bell_activated()
        }

        Rectangle {
            id: header_divider
            objectName: "header_divider"
            x: sidebar.padding
            y: sidebar_header.y + sidebar_header.height + sidebar.gap
            width: sidebar_clip.inner
            height: 1
            color: Theme.border
        }

        Text {
            id: friends_caption
            objectName: "friends_caption"
            x: sidebar.padding
            y: header_divider.y + header_divider.height + sidebar.gap
            width: sidebar_clip.inner
            height: implicitHeight
            text: "Friends"
            color: Theme.text_secondary
            font.pixelSize: Theme.font_caption
            Accessible.role: Accessible.StaticText
            Accessible.name: "Friends"
        }

        Rectangle {
            objectName: "contact_list_frame"
            x: sidebar.padding
            y: sidebar_clip.list_y
            width: sidebar_clip.inner
            height: sidebar_clip.list_height
            color: Theme.transparent

            ListView {
                id: contact_list
                objectName: "contact_list"
                width: parent.width
                height: parent.height
                clip: true
                interactive: false
                boundsBehavior: Flickable.StopAtBounds
                model: App.contacts
                // No current row: the list would keep the first one alive out of view.
                currentIndex: -1
                Accessible.role: Accessible.List
                Accessible.name: ""
                delegate: ContactListItem { width: ListView.view.width }
                ScrollBar.vertical: ContentScrollBar {}

                WheelScroll { list: contact_list }
            }
        }

        AddFriendButton {
            id: add_friend_button
            x: sidebar.padding
            y: sidebar_clip.list_y + sidebar_clip.list_height + sidebar.gap
            width: sidebar_clip.inner
        }
    }
}
