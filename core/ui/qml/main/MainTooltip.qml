import QtQuick
import Talvex

// A hover tooltip of the main screen: a bubble 12 wider and 8 higher than its text, fully
// visible while `shown`, else fully transparent. It lies on the main screen above both panes,
// so no pane clips it, and it stays inside the window: its bottom edge 4 above the top edge
// of its anchor where that fits, else its top edge 4 below the anchor's bottom edge, and moved
// left as far as the window's right edge needs. The anchor's place is given in the
// coordinates of the tooltip's parent, whose own place in the window is `origin_in_window`.
Item {
    id: tip

    property string text
    property bool shown: false
    property real anchor_x: 0
    property real anchor_y: 0
    property real anchor_height: 0
    property point origin_in_window: Qt.point(0, 0)

    readonly property real text_width: label.implicitWidth
    readonly property real text_height: label.implicitHeight
    readonly property real window_top: -origin_in_window.y
    readonly property real window_right: Window.width - origin_in_window.x

    x: Math.max(-origin_in_window.x, Math.min(anchor_x, window_right - width))
    y: anchor_y - height - Theme.spacing_small >= window_top ? anchor_y - height - Theme.spacing_small
                                                            : anchor_y + anchor_height + Theme.spacing_small
    width: text_width + 12
    height: text_height + 2 * Theme.spacing_small
    opacity: shown ? 1 : 0

    Rectangle {
        objectName: "tip_bubble"
        anchors.fill: parent
        color: Theme.window
        border.width: 1
        border.color: Theme.border
        radius: Theme.radius_small

        Text {
            id: label
            objectName: "tip_text"
            x: 6
            y: Theme.spacing_small
            width: tip.text_width
            height: tip.text_height
            text: tip.text
            color: Theme.text
            font.pixelSize: Theme.font_caption
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
