import QtQuick
import Talvex

// The window's own 36 px title strip: logo, name, and the minimize, maximize and close buttons.
// It exists for input and drawing only while App.custom_title_bar is true.
Item {
    id: strip
    objectName: "title_strip"

    property real strip_height: Theme.title_strip_height

    height: strip_height
    visible: App.custom_title_bar

    Rectangle {
        width: strip.width
        height: strip.strip_height
        color: Theme.title_strip
    }
    Rectangle {
        y: strip.strip_height - 1
        width: strip.width
        height: 1
        color: Theme.border
    }

    MouseArea {
        objectName: "strip_drag_area"
        width: strip.width
        height: strip.strip_height
        acceptedButtons: Qt.LeftButton
        onPressed: App.start_window_drag()
    }

    Image {
        objectName: "strip_logo"
        x: Theme.spacing_medium
        y: (strip.strip_height - Theme.icon_medium) / 2
        width: Theme.icon_medium
        height: Theme.icon_medium
        source: "image://talvex/logo"
        sourceSize.width: 32
        sourceSize.height: 32
        smooth: true
        mipmap: true
        Accessible.role: Accessible.Graphic
    }

    Text {
        objectName: "strip_title"
        x: 36
        width: implicitWidth
        height: strip.strip_height
        text: "Talvex"
        font.pixelSize: Theme.font_small
        font.weight: 600
        color: Theme.text_secondary
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Row {
        objectName: "strip_buttons"
        x: strip.width - 138
        height: strip.strip_height

        StripButton {
            id: minimize_button
            objectName: "minimize_button"
            strip_height: strip.strip_height
            hover_color: Theme.hover_fill
            onClicked: App.minimize_window()

            Rectangle {
                x: 17.5
                y: (minimize_button.strip_height - 1) / 2
                width: 11
                height: 1
                color: Theme.text
            }
        }

        StripButton {
            id: maximize_button
            objectName: "maximize_button"
            strip_height: strip.strip_height
            hover_color: Theme.hover_fill
            onClicked: App.toggle_maximize()

            Rectangle {
                x: 18
                y: (maximize_button.strip_height - 10) / 2
                width: 10
                height: 10
                color: Theme.transparent
                border.width: 1
                border.color: Theme.text
            }
        }

        StripButton {
            id: close_button
            objectName: "close_button"
            strip_height: strip.strip_height
            hover_color: Theme.danger
            onClicked: App.close_window()

            // The X: two round-capped 2 px strokes of a 24 x 24 drawing, scaled to 14 x 14. Drawn
            // with rectangles, so that the window's first frame does not load QtQuick.Shapes.
            Item {
                id: close_icon
                objectName: "close_icon"
                x: 16
                y: (close_button.strip_height - 14) / 2
                width: 24
                height: 24
                scale: 14 / 24
                transformOrigin: Item.TopLeft
                Accessible.role: Accessible.Graphic

                Rectangle {
                    objectName: "close_stroke_down"
                    // From (6, 6) to (18, 18), and its caps one half-stroke beyond each end.
                    width: 12 * Math.SQRT2 + 2
                    height: 2
                    radius: 1
                    x: (close_icon.width - width) / 2
                    y: (close_icon.height - height) / 2
                    rotation: 45
                    antialiasing: true
                    color: close_button.hovered ? Theme.white : Theme.text
                }
                Rectangle {
                    objectName: "close_stroke_up"
                    width: 12 * Math.SQRT2 + 2
                    height: 2
                    radius: 1
                    x: (close_icon.width - width) / 2
                    y: (close_icon.height - height) / 2
                    rotation: -45
                    antialiasing: true
                    color: close_button.hovered ? Theme.white : Theme.text
                }
            }
        }
    }
}
