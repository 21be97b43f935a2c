import QtQuick

// Clips its content to a rounded rectangle, the inside of a border of `border_width` around a
// rectangle with corner radius `radius`, with every renderer. An item clips only to its own
// rectangle, but a turned rectangle clips too: the software renderer makes it a polygon region,
// the others a stencil. The rounded outline is the intersection of the upright rectangle and
// five rectangles turned in steps of 15 degrees, each touching the four corner arcs; at radius
// 15 the polygon lies within 0.15 px of the arc. Every turn is undone at once, so the content
// is drawn, laid out and hit upright, in the clip's own coordinates.
Item {
    id: clip_root

    property real radius: 0
    property real border_width: 0
    default property alias content: content_box.data

    readonly property real shape_radius: Math.max(0, radius - border_width)
    // Half the distance between the arc centres, across and down.
    readonly property real reach_x: Math.max(0, width / 2 - border_width - shape_radius)
    readonly property real reach_y: Math.max(0, height / 2 - border_width - shape_radius)

    // The software renderer leaves out whatever lies under an opaque item's bounding box, the
    // backdrop beside the corners too, so the content must not count as opaque there. At this
    // opacity it blends in 1/256 of the card beneath: at most one step of a colour channel.
    opacity: GraphicsInfo.api === GraphicsInfo.Software ? 0.999 : 1

    // A rectangle turned by `angle` about the clip's centre whose four sides touch the rounded
    // outline, with an upright item of the clip's size inside it for the next step.
    component TurnedClip: Item {
        id: turned
        required property real angle
        default property alias inner: upright.data

        readonly property real cos_a: Math.abs(Math.cos(angle * Math.PI / 180))
        readonly property real sin_a: Math.abs(Math.sin(angle * Math.PI / 180))
        readonly property real half_width: clip_root.reach_x * cos_a + clip_root.reach_y * sin_a + clip_root.shape_radius
        readonly property real half_height: clip_root.reach_x * sin_a + clip_root.reach_y * cos_a + clip_root.shape_radius

        x: clip_root.width / 2 - half_width
        y: clip_root.height / 2 - half_height
        width: 2 * half_width
        height: 2 * half_height
        rotation: angle
        clip: true

        Item {
            id: upright
            x: -turned.x
            y: -turned.y
            width: clip_root.width
            height: clip_root.height
            rotation: -turned.angle
        }
    }

    // The upright rectangle inside the border.
    Item {
        x: clip_root.border_width
        y: clip_root.border_width
        width: Math.max(0, clip_root.width - 2 * clip_root.border_width)
        height: Math.max(0, clip_root.height - 2 * clip_root.border_width)
        clip: true

        Item {
            x: -clip_root.border_width
            y: -clip_root.border_width
            width: clip_root.width
            height: clip_root.height

            TurnedClip {
                angle: 15
                TurnedClip {
                    angle: 30
                    TurnedClip {
                        angle: 45
                        TurnedClip {
                            angle: 60
                            TurnedClip {
                                angle: 75
                                Item {
                                    id: content_box
                                    width: clip_root.width
                                    height: clip_root.height
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
