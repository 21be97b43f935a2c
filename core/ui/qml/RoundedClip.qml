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

    // The outline to clip to, and the box of the clip.
    component Outline: QtObject {
        property real arc_radius
        // Half the distance between the arc centres, across and down.
        property real reach_x
        property real reach_y
        property real box_width
        property real box_height
    }

    readonly property Outline outline: Outline {
        arc_radius: Math.max(0, clip_root.radius - clip_root.border_width)
        reach_x: Math.max(0, clip_root.width / 2 - clip_root.border_width - arc_radius)
        reach_y: Math.max(0, clip_root.height / 2 - clip_root.border_width - arc_radius)
        box_width: clip_root.width
        box_height: clip_root.height
    }

    // The software renderer leaves out whatever lies under an opaque item's bounding box, the
    // backdrop beside the corners too, so the content must not count as opaque there. At this
    // opacity it blends in 1/256 of the card beneath: at most one step of a colour channel.
    opacity: GraphicsInfo.api === GraphicsInfo.Software ? 0.999 : 1

    // A rectangle turned by `angle` about the clip's centre whose four sides touch the rounded
    // outline, with an upright item of the clip's size inside it for the next step.
    component TurnedClip: Item {
        id: turned
        required property real angle
        required property Outline outline
        default property alias inner: upright.data

        readonly property real cos_a: Math.abs(Math.cos(angle * Math.PI / 180))
        readonly property real sin_a: Math.abs(Math.sin(angle * Math.PI / 180))
        readonly property real half_width: outline.reach_x * cos_a + outline.reach_y * sin_a + outline.arc_radius
        readonly property real half_height: outline.reach_x * sin_a + outline.reach_y * cos_a + outline.arc_radius

        x: outline.box_width / 2 - half_width
        y: outline.box_height / 2 - half_height
        width: 2 * half_width
        height: 2 * half_height
        rotation: angle
        clip: true

        Item {
            id: upright
            x: -turned.x
            y: -turned.y
            width: turned.outline.box_width
            height: turned.outline.box_height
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
                outline: clip_root.outline
                TurnedClip {
                    angle: 30
                    outline: clip_root.outline
                    TurnedClip {
                        angle: 45
                        outline: clip_root.outline
                        TurnedClip {
                            angle: 60
                            outline: clip_root.outline
                            TurnedClip {
                                angle: 75
                                outline: clip_root.outline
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
