import QtQuick
import Talvex

// The frame of every menu and of the notifications panel: a focus scope as large as the content
// area that closes on Escape, a transparent backdrop whose left click closes, and a bordered
// panel at `panel_x`, `panel_y`, with a soft shadow under it unless `shadow_blur` is 0. Like a
// dialog it holds the keyboard focus: Tab and Shift+Tab stay among its own entries. A menu
// binds `onDismiss` to its closing step and puts its entries inside the panel; the host runs
// `start_up()` right after creating it.
FocusScope {
    id: frame

    property real panel_x: 0
    property real panel_y: 0
    property real panel_width: Theme.menu_width
    property real panel_height: 0
    property real shadow_blur: 12
    property real shadow_offset: 4
    property alias panel: panel
    default property alias content: panel.data
    signal dismiss()

    function start_up() { frame.forceActiveFocus() }

    x: 0
    y: 0
    width: App.content_width
    height: App.content_height

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            frame.dismiss()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    FocusCycle {
        scope: frame
        home: frame
    }

    OverlayBackdrop {
        objectName: "backdrop_area"
        anchors.fill: parent
        onLeft_clicked: frame.dismiss()
    }

    SoftShadow {
        objectName: "panel_shadow"
        visible: frame.shadow_blur > 0
        x: panel.x
        y: panel.y
        width: panel.width
        height: panel.height
        radius: Theme.radius
        offset_y: frame.shadow_offset
        blur: frame.shadow_blur
        shadow_color: Theme.shadow_strong
    }

    Rectangle {
        id: panel
        objectName: "panel"
        x: frame.panel_x
        y: frame.panel_y
        width: frame.panel_width
        height: frame.panel_height
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        radius: Theme.radius

        // Takes the presses on the panel that no entry takes, so they never reach the backdrop.
        MouseArea {
            objectName: "panel_area"
            anchors.fill: parent
        }
    }
}
