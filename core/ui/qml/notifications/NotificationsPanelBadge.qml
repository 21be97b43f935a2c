import QtQuick
import QtQuick.Layouts
import Talvex

// The number of waiting notifications beside the panel's title, in full. A chat's unread count
// stops at the store's cap, so a sum with such a chat in it is at least what it reads: "1001+".
Rectangle {
    id: pill
    objectName: "count_pill"

    implicitWidth: count_label.implicitWidth + 2 * Theme.spacing
    implicitHeight: Theme.badge_height
    Layout.minimumWidth: implicitWidth
    Layout.maximumWidth: implicitWidth
    Layout.preferredWidth: implicitWidth
    Layout.minimumHeight: Theme.badge_height
    Layout.maximumHeight: Theme.badge_height
    Layout.alignment: Qt.AlignTop
    color: Theme.accent_soft
    radius: Theme.radius_round

    Text {
        id: count_label
        objectName: "count_label"
        width: implicitWidth
        height: implicitHeight
        x: (pill.width - width) / 2
        y: (Theme.badge_height - height) / 2
        text: App.notification_count + (App.unread_capped ? "+" : "")
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_caption
        font.weight: 700
        color: Theme.accent
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
