import QtQuick
import Talvex

// A contact row's unread count in an accent pill: a 22 px circle for one digit, wider with
// 6 px of fill either side for more; "99+" above 99.
Rectangle {
    id: badge
    objectName: "unread_badge"

    property int unread: 0
    readonly property string count_text: Theme.count_text(unread)

    width: Math.max(label.implicitWidth + Theme.spacing_medium, height)
    height: 22
    radius: Theme.radius
    color: Theme.accent

    Text {
        id: label
        objectName: "badge_label"
        x: (badge.width - width) / 2
        y: (22 - height) / 2
        width: implicitWidth
        height: implicitHeight
        text: badge.count_text
        font.pixelSize: Theme.font_caption
        font.weight: 700
        color: Theme.white
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
