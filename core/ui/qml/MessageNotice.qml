import QtQuick
import QtQuick.Layouts
import Talvex

// The in-app notice of an incoming message near the top edge: sender and preview, made by the
// window while App.message_banner_peer is set. It fades in as it appears, goes at once with the
// peer, and is cleared 4500 ms after it appeared; a click opens that chat.
Item {
    id: notice
    objectName: "message_notice"

    property real window_width

    width: Math.min(window_width - 2 * Theme.spacing_large, Theme.panel_width)
    height: column.implicitHeight + 2 * Theme.spacing_xxlarge
    x: (window_width - width) / 2
    y: 60
    FadeIn on opacity {}

    function open_chat() {
        const peer = App.message_banner_peer
        App.select_chat(peer)
        App.message_banner_peer = ""
        App.message_banner_name = ""
        App.message_banner_preview = ""
    }

    Timer {
        objectName: "notice_timer"
        interval: 4500
        repeat: true
        running: true
        onTriggered: App.clear_message_notice()
    }

    SoftShadow {
        width: notice.width
        height: notice.height
        radius: Theme.radius
        blur: 12
        offset_y: 3
        shadow_color: Theme.shadow_strong
    }

    Rectangle {
        objectName: "notice_card"
        width: notice.width
        height: notice.height
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        radius: Theme.radius

        MouseArea {
            objectName: "notice_area"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: notice.open_chat()

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.topMargin: Theme.spacing_medium
                anchors.bottomMargin: Theme.spacing_medium
                spacing: Theme.spacing_tiny

                Text {
                    objectName: "notice_name"
                    Layout.leftMargin: Theme.spacing_medium
                    Layout.rightMargin: Theme.spacing_medium
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: App.message_banner_name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.font_small
                    font.weight: 700
                    color: Theme.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: App.message_banner_name
                }
                Text {
                    objectName: "notice_preview"
                    Layout.leftMargin: Theme.spacing_medium
                    Layout.rightMargin: Theme.spacing_medium
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    text: App.message_banner_preview
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.font_small
                    color: Theme.text_secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: App.message_banner_preview
                }
            }
        }
    }
}
