import QtQuick
import Talvex

// The state of an own message: a check mark once the peer has it, a clock until then.
Item {
    objectName: "message_status_icon"

    property bool delivered: false

    width: 12
    height: 12
    opacity: 0.85

    MainIcon {
        objectName: "status_glyph"
        name: parent.delivered ? "check" : "clock"
        stroke_width: parent.delivered ? 2.5 : 2
        size: 12
        color: Theme.white
    }
}
