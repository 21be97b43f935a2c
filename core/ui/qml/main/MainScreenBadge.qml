import QtQuick
import Talvex

// The count on the notifications bell: a 17 px circle in the bell's upper right corner,
// "9+" above nine. It takes no pointer input, so presses reach the bell beneath.
Rectangle {
    id: badge
    objectName: "main_screen_badge"

    readonly property int count: App.notification_count
    readonly property string count_text: count > 9 ? "9+" : String(count)

    x: 21
    y: 2
    width: 17
    height: 17
    radius: 9
    color: Theme.accent
    border.width: 1.5
    border.color: Theme.surface

    Text {
        objectName: "badge_label"
        width: 17
        height: 17
        text: badge.count_text
        font.pixelSize: 9
        font.weight: 700
        color: Theme.white
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
