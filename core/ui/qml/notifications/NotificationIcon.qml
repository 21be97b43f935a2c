import QtQuick
import QtQuick.Shapes
import Talvex

// The 16 px stroke icons of the banners, drawn on a 24 x 24 grid with round caps and joins in
// one tint.
Item {
    id: icon

    property string name
    property color color: Theme.text

    readonly property var paths: ({
        "key": "M7.5 10a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11" + "M21 2l-9.6 9.6"
            + "M15.5 7.5l2.3 2.3a1 1 0 0 0 1.4 0l2.1-2.1a1 1 0 0 0 0-1.4L19 4",
        "warning": "M21.73 18l-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3z"
            + "M12 9v4" + "M12 17h.01"
    })

    width: Theme.icon_medium
    height: Theme.icon_medium
    implicitWidth: Theme.icon_medium
    implicitHeight: Theme.icon_medium
    Accessible.role: Accessible.Graphic
    Accessible.name: ""

    Shape {
        width: Theme.icon_grid
        height: Theme.icon_grid
        transform: Scale { xScale: Theme.icon_medium / Theme.icon_grid; yScale: Theme.icon_medium / Theme.icon_grid }

        ShapePath {
            strokeColor: icon.color
            strokeWidth: Theme.icon_stroke
            fillColor: Theme.transparent
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.paths[icon.name] || "" }
        }
    }
}
