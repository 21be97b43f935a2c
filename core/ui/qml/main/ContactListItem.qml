import QtQuick
import Talvex

// One friend in the sidebar's list: avatar with initial and online dot, name with the muted
// bell, a one-line preview and the unread badge. A click opens the conversation; a right-button
// press stores the row's contact and the pointer for the row menu and opens it.
Item {
    id: row
    objectName: "contact_row_" + index

    required property int index
    required property var model
    readonly property var item: model

    readonly property bool is_selected: index === App.selected_contact
    readonly property color avatar_color: Theme.avatar_colour(item.color_index)
    readonly property string display_name: item.name !== "" ? item.name : "Unnamed"
    readonly property bool hovered: area.containsMouse

    height: 56
    // The avatar, the text and the badge all start this far below the row's top.
    readonly property real content_top: 6

    Rectangle {
        objectName: "row_background"
        width: row.width
        height: row.height
        radius: Theme.radius
        color: row.is_selected ? Theme.accent_soft : row.hovered ? Theme.hover_fill : Theme.transparent
        Behavior on color { HoverColourAnimation {} }
    }

    MouseArea {
        id: area
        objectName: "row_area"
        width: row.width
        height: row.height
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton

        onClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                App.select_chat(row.item.endpoint_id)
        }
        onPressed: (mouse) => {
            if (mouse.button !== Qt.RightButton)
                return
            const at = area.mapToItem(null, mouse.x, mouse.y)
            App.chat_menu_peer = row.item.endpoint_id
            App.chat_menu_name = row.item.name
            App.chat_menu_muted = row.item.muted
            App.chat_menu_x = at.x
            App.chat_menu_y = at.y
            App.chat_menu_open = true
        }

        Item {
            objectName: "avatar_box"
            x: Theme.spacing
            y: row.content_top
            width: Theme.avatar
            height: Theme.avatar

            Rectangle {
                objectName: "avatar_circle"
                width: Theme.avatar
                height: Theme.avatar
                radius: Theme.avatar / 2
                color: row.avatar_color

                Text {
                    objectName: "avatar_initial"
                    x: (Theme.avatar - width) / 2
                    y: (Theme.avatar - height) / 2
                    width: implicitWidth
                    height: implicitHeight
                    text: row.item.initial
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.font_heading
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
                active: row.item.online
                sourceComponent: Component { ContactItemOnlineDot { row_selected: row.is_selected } } // qmllint disable unqualified
            }
        }

        Item {
            id: text_column
            objectName: "text_column"
            x: 60
            y: row.content_top
            width: row.width - 70 - (badge_site.active ? Theme.spacing_medium + badge_site.width : 0)
            height: 44

            readonly property real line_height: Math.max(name_text.implicitHeight, muted_site.active ? Theme.icon_small : 0)
            readonly property real block_height: line_height + Theme.spacing_tiny + preview.implicitHeight

            Item {
                objectName: "first_line"
                y: (text_column.height - text_column.block_height) / 2
                width: text_column.width
                height: text_column.line_height

                Text {
                    id: name_text
                    objectName: "contact_name"
                    width: parent.width - (muted_site.active ? 19 : 0)
                    height: parent.height
                    text: row.display_name
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.font_body
                    font.weight: 600
                    color: row.is_selected ? Theme.accent : Theme.text
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Loader {
                    id: muted_site
                    objectName: "muted_icon_site"
                    x: name_text.width + 5
                    y: 0
                    active: row.item.muted
                    sourceComponent: Component { ContactItemMutedIcon {} }
                }
            }

            Text {
                id: preview
                objectName: "contact_preview"
                y: (text_column.height - text_column.block_height) / 2 + text_column.line_height + Theme.spacing_tiny
                width: text_column.width
                text: row.item.last_message
                textFormat: Text.PlainText
                font.pixelSize: Theme.font_caption
                color: row.item.unread > 0 ? Theme.text : Theme.text_secondary
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                maximumLineCount: 1
                // It still gives the line its height when PreviewText draws it instead.
                visible: !colour_preview_site.active
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // A Text draws the digit of a keycap (1️⃣) or the ‼ of ‼️ from the text font; only
            // the previews holding one are drawn by PreviewText, which names the colour font.
            Loader {
                id: colour_preview_site
                objectName: "colour_preview_site"
                y: preview.y
                active: BodyPieces.for_preview_text(preview.text)
                sourceComponent: Component {
                    PreviewText {
                        objectName: "colour_preview"
                        width: preview.width // qmllint disable unqualified
                        height: preview.height // qmllint disable unqualified
                        text: preview.text // qmllint disable unqualified
                        font: preview.font // qmllint disable unqualified
                        color: preview.color // qmllint disable unqualified
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        Loader {
            id: badge_site
            objectName: "unread_badge_site"
            x: row.width - 10 - width
            y: row.content_top
            active: row.item.unread > 0
            sourceComponent: Component { ContactItemUnreadBadge { unread: row.item.unread } } // qmllint disable unqualified
        }
    }
}
