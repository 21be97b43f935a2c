import QtQuick
import Talvex

// What the conversation pane shows while no conversation is open: a tile with a speech
// bubble, a heading and a hint, centred as one stack in the height the column gives it.
Rectangle {
    id: view
    objectName: "empty_conversation_view"

    property real conversation_width: 0
    readonly property real tile_size: 72
    readonly property real stack_height: tile_size + Theme.spacing_medium + heading.implicitHeight + Theme.spacing_medium
                                         + hint.implicitHeight
    readonly property real stack_top: (height - stack_height) / 2

    width: conversation_width
    color: Theme.transparent

    Item {
        objectName: "icon_row"
        x: 0
        y: view.stack_top
        width: view.conversation_width
        height: view.tile_size

        SoftShadow {
            x: tile.x
            y: tile.y
            width: view.tile_size
            height: view.tile_size
            radius: Theme.radius_large
            blur: 3
            offset_y: 1
            shadow_color: Theme.shadow_faint
        }
        Rectangle {
            id: tile
            objectName: "icon_tile"
            x: (view.conversation_width - view.tile_size) / 2
            y: 0
            width: view.tile_size
            height: view.tile_size
            radius: Theme.radius_large
            color: Theme.surface
            border.width: 1
            border.color: Theme.border

            MainIcon {
                x: (view.tile_size - size) / 2
                y: (view.tile_size - size) / 2
                name: "speech_bubble"
                size: 30
                color: Theme.accent
            }
        }
    }

    Text {
        id: heading
        objectName: "empty_heading"
        x: 0
        y: view.stack_top + view.tile_size + Theme.spacing_medium
        width: view.conversation_width
        height: implicitHeight
        text: "No conversation selected"
        font.pixelSize: Theme.font_heading
        font.weight: 700
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: hint
        objectName: "empty_hint"
        x: 0
        y: heading.y + heading.height + Theme.spacing_medium
        width: view.conversation_width
        height: implicitHeight
        text: "Pick a friend from the sidebar to start chatting."
        font.pixelSize: Theme.font_body
        color: Theme.text_secondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
