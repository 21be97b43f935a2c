import QtQuick

// A blurred drop shadow under the box it is given: a stack of rounded rectangles that grow and
// fade, drawn once per look into a nine-patch picture that every shadow of that look shares, so
// that a shadow costs one item to create and one to draw, with the software renderer as well.
Item {
    id: shadow

    property real radius: Theme.radius
    property real blur: 8
    property real offset_y: 2
    property color shadow_color: Theme.shadow
    // How far the picture reaches past the box, as the picture is drawn; its corners are all of
    // it but the stretched middle pixel.
    readonly property int padding: Math.ceil(blur / 2)
    readonly property int corner: Math.max(0, (picture.sourceSize.width - 1) / 2)

    BorderImage {
        id: picture
        x: -shadow.padding
        y: shadow.offset_y - shadow.padding
        width: shadow.width + 2 * shadow.padding
        height: shadow.height + 2 * shadow.padding
        border.left: shadow.corner
        border.right: shadow.corner
        border.top: shadow.corner
        border.bottom: shadow.corner
        // At one pixel per point the picture's pixels land on the window's, and its middle
        // stretches one pixel: unfiltered it looks the same and draws in half the time with the
        // software renderer.
        smooth: Screen.devicePixelRatio !== 1
        // The colour without its "#", which would start the address's fragment.
        source: "image://talvex/shadow/" + shadow.radius + "/" + shadow.blur + "/"
            + String(shadow.shadow_color).slice(1)
    }
}
