import QtQuick
import QtQuick.Shapes
import Talvex

// The 14 px stroke icons of the friend and message menus, on a 24 x 24 grid. The bells are the
// main screen's own.
Item {
    id: icon

    property string name
    property color color: Theme.text

    readonly property var paths: ({
        "person": "M12 3a4 4 0 1 0 0 8a4 4 0 1 0 0-8" + "M4 21v-2a4 4 0 0 1 4-4h8a4 4 0 0 1 4 4v2",
        "pencil": "M21.174 6.812a1 1 0 0 0-3.986-3.987L3.842 16.174a2 2 0 0 0-.5.83l-1.321 4.352"
            + "a.5.5 0 0 0 .623.622l4.353-1.32a2 2 0 0 0 .83-.497z" + "M15 5l4 4",
        "bin": "M3 6h18" + "M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2"
            + "M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6" + "M10 11v6" + "M14 11v6",
        "copy": "M10 8h10a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H10a2 2 0 0 1-2-2V10a2 2 0 0 1 2-2z"
            + "M4 16a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2"
    })
    readonly property bool own: paths[name] !== undefined

    width: Theme.icon_small
    height: Theme.icon_small
    Accessible.role: Accessible.Graphic
    Accessible.name: ""

    Shape {
        visible: icon.own
        width: Theme.icon_grid
        height: Theme.icon_grid
        transform: Scale { xScale: Theme.icon_small / Theme.icon_grid; yScale: Theme.icon_small / Theme.icon_grid }

        ShapePath {
            strokeColor: icon.color
            strokeWidth: Theme.icon_stroke
            fillColor: Theme.transparent
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.paths[icon.name] || "" }
        }
    }

    MainIcon {
        visible: !icon.own
        name: icon.own ? "" : icon.name
        size: Theme.icon_small
        color: icon.color
        Accessible.ignored: true
    }
}
