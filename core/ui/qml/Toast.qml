import QtQuick
import Talvex

// The short status line near the bottom edge, made by the window while App.toast_text is set:
// it fades in as it appears, goes at once with the text, and its own timer clears the text
// 1600 ms after it appeared.
Item {
    id: toast
    objectName: "toast"

    property real window_width
    property real window_height

    width: box.width
    height: box.height
    x: (window_width - width) / 2
    y: window_height - height - 2 * Theme.spacing_xlarge
    FadeIn on opacity {}

    Timer {
        objectName: "toast_timer"
        interval: 1600
        repeat: true
        running: true
        onTriggered: App.clear_toast()
    }

    SoftShadow {
        width: box.width
        height: box.height
        radius: Theme.radius
        blur: 8
        offset_y: 2
        shadow_color: Theme.shadow
    }

    Rectangle {
        id: box
        width: label.implicitWidth + 2 * Theme.spacing_large
        height: label.implicitHeight + 2 * Theme.spacing
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        radius: Theme.radius

        Text {
            id: label
            objectName: "toast_text"
            width: implicitWidth
            height: implicitHeight
            x: (box.width - width) / 2
            y: (box.height - height) / 2
            text: App.toast_text
            textFormat: Text.PlainText
            font.pixelSize: Theme.font_body
            color: Theme.text
            Accessible.role: Accessible.StaticText
            Accessible.name: App.toast_text
        }
    }
}
