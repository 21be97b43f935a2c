import QtQuick
import Talvex

// A menu frame whose panel opens at the pointer: `anchor_x`, `anchor_y` in window coordinates,
// the panel kept 8 px inside every edge of the content area (where the area is too small for
// both margins the right and bottom ones win). `lead_x` and `lead_y` say how far the panel's
// corner lies from the anchor: 0 opens it to the right of and below the pointer.
MenuFrame {
    id: menu

    property real anchor_x: 0
    property real anchor_y: 0
    property real lead_x: 0
    property real lead_y: 0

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

    Component.onCompleted: origin_tick++

    panel_x: Math.min(App.content_width - panel_width - Theme.spacing, Math.max(anchor_x - origin.x + lead_x, Theme.spacing))
    panel_y: Math.min(App.content_height - panel_height - Theme.spacing, Math.max(anchor_y - origin.y + lead_y, Theme.spacing))
}
