import QtQuick
import Talvex

// The frame of the message and send menus: a focus scope as large as the content area that
// closes on Escape, a transparent backdrop whose click closes, and a 200-wide shadowed panel
// placed from an anchor in window coordinates, kept 8 px inside every edge of the content area
// (where the area is too small for both margins the right and bottom ones win). `lead_x` and
// `lead_y` say how far the panel's corner lies from the anchor: 0 opens it to the right of and
// below the pointer. The entries go inside the panel; `close()` is the menu's own closing step.
FocusScope {
    id: menu

    property real anchor_x: 0
    property real anchor_y: 0
    property real lead_x: 0
    property real lead_y: 0
    property real panel_height: 92
    default property alias entries: panel.data
    signal close()

    // The main screen's top-left corner in window coordinates: the menu lies at its origin.
    property int origin_tick: 0
    readonly property point origin: {
        void origin_tick
        void menu.parent
        void App.content_width
        void App.content_height
        void App.custom_title_bar
        return menu.mapToItem(null, 0, 0)
    }
    readonly property real panel_x: Math.min(App.content_width - 200 - 8,
                                             Math.max(anchor_x - origin.x + lead_x, 8))
    readonly property real panel_y: Math.min(App.content_height - panel_height - 8,
                                             Math.max(anchor_y - origin.y + lead_y, 8))

    function start_up() { menu.forceActiveFocus() }

    Component.onCompleted: origin_tick++

    x: 0
    y: 0
    width: App.content_width
    height: App.content_height

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape) {
            menu.close()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: Theme.transparent

        OverlayBackdrop {
            objectName: "backdrop_area"
            anchors.fill: parent
            onLeft_clicked: menu.close()
        }

        SoftShadow {
            objectName: "panel_shadow"
            x: panel.x
            y: panel.y
            width: panel.width
            height: panel.height
            radius: Theme.radius
            offset_y: 4
            blur: 12
            shadow_color: Theme.shadow_strong
        }

        Rectangle {
            id: panel
            objectName: "menu_panel"
            x: menu.panel_x
            y: menu.panel_y
            width: 200
            height: menu.panel_height
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
            radius: 11

            // Takes the presses on the padding and between the entries.
            MouseArea {
                objectName: "panel_area"
                anchors.fill: parent
            }
        }
    }
}
