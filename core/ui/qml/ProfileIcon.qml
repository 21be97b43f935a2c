import QtQuick
import QtQuick.Shapes

// The stroke icons of the profile menu and the dialogs it opens, on a 24 x 24 grid, drawn at
// `size` in `color` with round caps and joins. Circles and the rounded square are written as
// arcs so that one path carries each icon; every piece after the first starts with an absolute
// move, since a relative one would continue from where the previous piece ended.
Item {
    id: icon

    property string name
    property color color: Theme.text
    property real size: Theme.icon_small

    readonly property var paths: ({
        "person": "M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2" + "M12 3a4 4 0 1 0 0 8a4 4 0 1 0 0-8",
        "person_plus": "M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2" + "M9 3a4 4 0 1 0 0 8a4 4 0 1 0 0-8"
            + "M19 8L19 14" + "M22 11L16 11",
        "copy": "M10 8h10a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H10a2 2 0 0 1-2-2V10a2 2 0 0 1 2-2z"
            + "M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2",
        "pencil": "M21.174 6.812a1 1 0 0 0-3.986-3.987L3.842 16.174a2 2 0 0 0-.5.83l-1.321 4.352"
            + "a.5.5 0 0 0 .623.622l4.353-1.32a2 2 0 0 0 .83-.497z" + "M15 5l4 4",
        "key": "m15.5 7.5 2.3 2.3a1 1 0 0 0 1.4 0l2.1-2.1a1 1 0 0 0 0-1.4L19 4" + "M21 2l-9.6 9.6"
            + "M7.5 10a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11",
        "info": "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20" + "M12 16v-4" + "M12 8h.01",
        "download": "M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" + "M7 10L12 15L17 10" + "M12 15L12 3",
        "sign_out": "m16 17 5-5-5-5" + "M21 12H9" + "M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4",
        "cross": "M18 6 6 18" + "M6 6l12 12",
        "clock": "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20" + "M12 6L12 12L16 14",
        "refresh": "M3 12a9 9 0 0 1 15.36-6.36L21 8" + "M21 3v5h-5" + "M21 12a9 9 0 0 1-15.36 6.36L3 16"
            + "M8 16H3v5",
        "speech_bubble": "M7.9 20A9 9 0 1 0 4 16.1L2 22z",
        "warning": "M21.73 18l-8-14a2 2 0 0 0-3.48 0l-8 14A2 2 0 0 0 4 21h16a2 2 0 0 0 1.73-3z"
            + "M12 9v4" + "M12 17h.01"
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
            strokeWidth: Theme.icon_stroke
            fillColor: Theme.transparent
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.paths[icon.name] || "" }
        }
    }
}
