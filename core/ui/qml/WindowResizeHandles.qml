import QtQuick
import Talvex

// Eight invisible zones along the window's border; a left press on one starts a system resize
// from that side or corner.
Item {
    id: handles
    objectName: "resize_handles"

    property real window_width
    property real window_height

    width: window_width
    height: window_height

    component Zone: MouseArea {
        property int edge
        acceptedButtons: Qt.LeftButton
        onPressed: App.start_window_resize(edge)
    }

    readonly property real w: window_width
    readonly property real h: window_height

    Zone { objectName: "resize_top"; edge: 0; x: 9; y: 0; width: handles.w - 18; height: 5; cursorShape: Qt.SizeVerCursor }
    Zone { objectName: "resize_bottom"; edge: 1; x: 9; y: handles.h - 5; width: handles.w - 18; height: 5; cursorShape: Qt.SizeVerCursor }
    Zone { objectName: "resize_right"; edge: 2; x: handles.w - 5; y: 9; width: 5; height: handles.h - 18; cursorShape: Qt.SizeHorCursor }
    Zone { objectName: "resize_left"; edge: 3; x: 0; y: 9; width: 5; height: handles.h - 18; cursorShape: Qt.SizeHorCursor }
    Zone { objectName: "resize_top_right"; edge: 4; x: handles.w - 9; y: 0; width: 9; height: 9; cursorShape: Qt.SizeBDiagCursor }
    Zone { objectName: "resize_top_left"; edge: 5; x: 0; y: 0; width: 9; height: 9; cursorShape: Qt.SizeFDiagCursor }
    Zone { objectName: "resize_bottom_right"; edge: 6; x: handles.w - 9; y: handles.h - 9; width: 9; height: 9; cursorShape: Qt.SizeFDiagCursor }
    Zone { objectName: "resize_bottom_left"; edge: 7; x: 0; y: handles.h - 9; width: 9; height: 9; cursorShape: Qt.SizeBDiagCursor }
}
