import QtQuick
import Talvex

// The status line near the bottom edge, made by the window while App.toast_text is set: it fades
// in as it appears, goes at once with the text, and its own timer clears the text once a slow
// reader has had time to read it, counted from the moment it appeared or was replaced, and not
// while the pointer rests on it.
Item {
    id: toast
    objectName: "toast"

    property real window_width
    property real window_height
    // A second to notice it, then 80 ms a character (about 125 words a minute); never under
    // 1600 ms: "Copied" 1.6 s, a sentence of 100 characters 9 s.
    readonly property int reading_ms: Math.max(1600, 1000 + 80 * App.toast_text.length)
    readonly property bool pointed_at: hover.hovered

    width: box.width
    height: box.height
    x: (window_width - width) / 2
    y: window_height - height - 2 * Theme.spacing_xlarge
    FadeIn on opacity {}

    Timer {
        id: reading_timer
        objectName: "toast_timer"
        interval: toast.reading_ms
        repeat: true
        // Let go, it counts the whole time again.
        running: !hover.hovered
        onTriggered: App.clear_toast()
    }

    // A new text of the same length changes no interval, which would restart the count.
    Connections {
        target: App
        function onToast_textChanged() {
            if (reading_timer.running)
                reading_timer.restart()
        }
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
        objectName: "toast_box"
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

        // Only watches: a press goes through to what lies below.
        HoverHandler {
            id: hover
        }
    }
}
