import QtQuick
import Talvex

// The state of an own message: a check mark once the peer has it, a clock until then.
Item {
    objectName: "message_status_icon"

    property bool delivered: false

    width: Theme.icon_tiny
    height: Theme.icon_tiny
    opacity: 0.85

    MainIcon {
        objectName: "status_glyph"
        name: parent.delivered ? "check" : "clock"
        stroke_width: parent.delivered ? 2.5 : Theme.icon_stroke
        size: Theme.icon_tiny
        color: Theme.white
    }
}
