import QtQuick
import Talvex

// One conversation with unread messages: name, last-message preview and the count pill. A
// click opens the conversation and closes the panel. Pointer only: no keyboard activation.
Rectangle {
    id: row_rect
    objectName: "row_rect"

    // The row of `unread_chats` that this entry shows.
    property var chat: ({})
    property real panel_width: Theme.panel_width

    readonly property int unread: chat.unread ?? 0
    readonly property string count_text: Theme.count_text(unread)

    function open_chat() {
        // The conversation first: its refresh drops this row, and closing drops the panel.
        App.select_chat(chat.endpoint_id ?? "")
        App.notifications_open = false
    }

    width: panel_width - 2 * Theme.spacing_medium
    height: implicitHeight
    implicitWidth: width
    implicitHeight: 52
    radius: Theme.radius
    color: row_touch.containsMouse ? Theme.hover_fill : Theme.transparent
    Behavior on color {
        HoverColourAnimation {}
    }

    MouseArea {
        id: row_touch
        objectName: "row_touch"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton
        onClicked: row_rect.open_chat()

        // 8 px in from every edge; the text takes what the pill leaves, 8 px apart.
        Item {
            id: text_column
            objectName: "text_column"
            x: Theme.spacing
            y: Theme.spacing
            width: row_touch.width - 3 * Theme.spacing - unread_pill.width
            height: 36

            // The two lines without a gap, centred as a pair in the 36 px band.
            Column {
                objectName: "text_pair"
                width: text_column.width
                y: (text_column.height - height) / 2

                Text {
                    objectName: "name_text"
                    width: parent.width
                    text: row_rect.chat.name ?? ""
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.font_small
                    font.weight: 700
                    color: Theme.text
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "preview_text"
                    width: parent.width
                    text: row_rect.chat.last_message ?? ""
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.font_small
                    color: Theme.text_secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        // Level with the top of the text, not centred in the row.
        Rectangle {
            id: unread_pill
            objectName: "unread_pill"
            x: row_touch.width - Theme.spacing - width
            y: Theme.spacing
            width: Math.max(count_label.implicitWidth + Theme.spacing_medium, Theme.badge_height)
            height: Theme.badge_height
            color: Theme.accent
            radius: Theme.radius_round

            Text {
                id: count_label
                objectName: "count_text"
                width: implicitWidth
                height: implicitHeight
                x: (unread_pill.width - width) / 2
                y: (Theme.badge_height - height) / 2
                text: row_rect.count_text
                textFormat: Text.PlainText
                font.pixelSize: Theme.font_caption
                font.weight: 700
                color: Theme.white
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
