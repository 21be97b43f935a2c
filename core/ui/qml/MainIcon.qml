import QtQuick
import QtQuick.Shapes

// One of the main screen's stroke icons on a 24 x 24 grid, drawn at `size` in `color` with
// round caps and joins. Shapes draw with the software renderer as well.
Item {
    id: icon

    property string name
    property color color: Theme.text
    property real stroke_width: Theme.icon_stroke
    property real size: Theme.icon_grid

    readonly property var paths: ({
        "bell": "M10.268 21a2 2 0 0 0 3.464 0"
            + "M3.262 15.326A1 1 0 0 0 4 17h16a1 1 0 0 0 .74-1.673C19.41 13.956 18 12.499 18 8A6 6 0 0 0 6 8c0 4.499-1.411 5.956-2.738 7.326",
        "bell_off": "M10.268 21a2 2 0 0 0 3.464 0" + "M2 2l20 20"
            + "M17 17H4a1 1 0 0 1-.74-1.673C4.59 13.956 6 12.499 6 8a6 6 0 0 1 .258-1.742"
            + "M8.668 3.01A6 6 0 0 1 18 8c0 2.687.77 4.653 1.707 6.05",
        "person_plus": "M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2"
            + "M9 3a4 4 0 1 0 0 8a4 4 0 1 0 0-8" + "M19 8v6" + "M22 11h-6",
        "vertical_dots": "M12 4a1 1 0 1 0 0 2a1 1 0 1 0 0-2"
            + "M12 11a1 1 0 1 0 0 2a1 1 0 1 0 0-2" + "M12 18a1 1 0 1 0 0 2a1 1 0 1 0 0-2",
        "paper_plane": "M22 2L11 13" + "M22 2l-7 20-4-9-9-4z",
        "chevron_left": "M15 18l-6-6 6-6",
        "speech_bubble": "M7.9 20.1A10 10 0 1 0 3.9 16.1L2.5 21.5z",
        "check": "M20 6L9 17l-5-5",
        "clock": "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20" + "M12 6v6l4 2"
    })

    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: ""

    Shape {
        width: Theme.icon_grid
        height: Theme.icon_grid
        transform: Scale { xScale: icon.size / Theme.icon_grid; yScale: icon.size / Theme.icon_grid }

        ShapePath {
            strokeColor: icon.color
            strokeWidth: icon.stroke_width
            fillColor: Theme.transparent
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.paths[icon.name] || "" }
        }
    }
}
