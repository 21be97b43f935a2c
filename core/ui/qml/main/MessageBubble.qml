import QtQuick
import Talvex

// One message of the open conversation: own messages on the right in the accent colour,
// the peer's on the left in white, at most 560 px wide, with the time, the late note and the
// delivery state in a footer line, and the "New messages" divider above the first unread one.
// A right-button press, or a 450 ms hold in the narrow layout, opens the message menu.
Item {
    id: row
    objectName: "message_row_" + index

    required property int index
    required property var model
    readonly property var item: model
    property real conversation_width: 0

    // The widest the text can be in this pane.
    readonly property real text_width_limit: Math.min(conversation_width - 2 * Theme.spacing_xlarge, 560) - 2 * Theme.spacing_medium
    // The shown text, a Text or a TextEdit: untyped, since the two share no type with its sizes.
    readonly property var text_item: text_site.item
    readonly property real text_preferred_width: in_pieces
        ? (text_item ? text_item.preferred_width : 0)
        : measure.implicitWidth
    readonly property real footer_preferred_width: time_label.implicitWidth
        + (delivered_site.active ? 3 + delivered_site.width : 0)
        + (status_site.active ? 3 + Theme.icon_tiny : 0)
    readonly property real bubble_preferred_width: Math.max(text_preferred_width, footer_preferred_width) + 2 * Theme.spacing_medium
    // Whole pixels: the text then lies on the pixels, as Qt draws it, even where it is drawn
    // right-aligned from a picture.
    readonly property real bubble_width: Math.min(Math.ceil(bubble_preferred_width), Math.min(conversation_width - 2 * Theme.spacing_xlarge, 560))
    readonly property real bubble_x: item.is_self ? conversation_width - bubble_width - Theme.spacing_xlarge : Theme.spacing_xlarge
    readonly property real footer_height: Math.max(time_label.implicitHeight,
                                                   delivered_site.item ? (delivered_site.item as Item).implicitHeight : 0,
                                                   status_site.active ? Theme.icon_tiny : 0)
    readonly property color text_color: item.is_self ? Theme.white : Theme.text
    readonly property real text_height: text_item ? text_item.contentHeight : 0
    readonly property real bubble_height: Theme.spacing + text_height + Theme.spacing_tiny + footer_height + Theme.spacing
    readonly property real row_height: bubble_height + Theme.spacing_medium + (item.first_unread ? 30 : 0)
    property bool long_press_active: false

    // The body is laid out once, at the bubble's final width: the measuring text takes it first,
    // which fixes the width, and only then the shown text. Bound directly, the shown text could
    // be laid out before the measure (a long word at a few pixels is thousands of lines).
    // A body longer than long_body_length skips the measure and the text input, which each cost
    // as much as its layout: plain texts lay out the part of it in view, at the widest width,
    // and the bubble takes the widest line unless a line wraps. A word of a thousand characters
    // or more is broken anywhere, as word wrapping would break it too, but without looking for
    // the word's end from every line (that costs the square of the word's length). A shorter
    // body full of emoji is shown the same way, its emoji drawn from pictures (with
    // emoji_pictures): Qt decodes every emoji's bitmap anew for the measure and the layout. So is
    // one with an emoji on a character of the text font (1️⃣, ‼️), which only pieces draw whole.
    property int long_body_length: 2000
    property bool emoji_pictures: true
    readonly property string body: item.text
    property string shown_body: ""
    property bool in_pieces: false
    property bool long_word: false
    property bool completed: false
    function show_body() {
        // Cleared first: the text item of the other kind must not lay out the old body.
        shown_body = ""
        const long_body = body.length > long_body_length
        in_pieces = long_body || emoji_pictures && BodyPieces.for_emoji_text(body)
        long_word = long_body && /\S{1000}/.test(body)
        measure.text = in_pieces ? "" : body
        completed = true
        shown_body = body
    }
    onBodyChanged: if (completed) show_body()
    Component.onCompleted: show_body()

    width: conversation_width
    height: row_height
    // A bubble kept for reuse is hidden (the list only stops drawing it, and the accessibility
    // tree would still show its old text) and forgets the press it was part of.
    ListView.onPooled: {
        long_press_active = false
        visible = false
    }
    ListView.onReused: visible = true

    // The root stores the message and the pointer for the message menu, then opens it.
    function open_message_menu(at) {
        App.open_message_menu(item.id, item.msg_id, item.text, item.is_self, at.x, at.y)
    }

    Text {
        id: measure
        visible: false
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_body
        Accessible.ignored: true
    }

    Loader {
        objectName: "divider_site"
        active: row.item.first_unread
        sourceComponent: Component { NewMessagesDivider { conversation_width: row.conversation_width } } // qmllint disable unqualified
    }

    SoftShadow {
        x: bubble.x
        y: bubble.y
        width: bubble.width
        height: bubble.height
        radius: Theme.radius_large
        blur: 3
        offset_y: 1
        shadow_color: Theme.shadow_faint
    }

    Rectangle {
        id: bubble
        objectName: "bubble"
        x: row.bubble_x
        y: row.item.first_unread ? 34 : 4
        width: row.bubble_width
        height: row.bubble_height
        radius: Theme.radius_large
        color: row.item.is_self ? Theme.accent : Theme.white
        border.width: row.item.is_self ? 0 : 1
        border.color: Theme.hairline

        Loader {
            id: text_site
            objectName: "text_site"
            x: Theme.spacing_medium
            y: Theme.spacing
            active: row.completed
            sourceComponent: row.in_pieces ? long_text : short_text
        }

        // qmllint disable unqualified
        Component {
            id: short_text
            TextEdit {
                objectName: "message_text"
                width: row.bubble_width - 2 * Theme.spacing_medium
                height: contentHeight
                text: row.shown_body
                textFormat: TextEdit.PlainText
                readOnly: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: Theme.font_body
                color: row.text_color
                selectByMouse: false
                activeFocusOnPress: false
                Accessible.role: Accessible.EditableText
                Accessible.name: text
            }
        }

        // Never narrowed to the bubble (that would lay it out again): its lines fit the bubble,
        // and right-aligned ones are moved to the bubble's right edge. In a list, only the part
        // near the list's view is laid out.
        Component {
            id: long_text
            LongMessageBody {
                objectName: "message_text"
                readonly property ListView list: row.ListView.view
                readonly property real top_in_list: row.y + bubble.y + text_site.y
                x: effectiveHorizontalAlignment === Text.AlignRight ? row.bubble_width - 2 * Theme.spacing_medium - width : 0
                text: row.shown_body
                line_width: row.text_width_limit
                wrap_anywhere: row.long_word
                color: row.text_color
                view_top: list ? list.contentY - top_in_list : -Infinity
                view_bottom: list ? list.contentY + list.height - top_in_list : Infinity
                // The view keeps what it shows in place: a piece above the view's top that
                // changes height moves the view with it, and a view at the list's end stays there.
                onPiece_resized: (at, delta) => {
                    if (!list)
                        return
                    const end = list.originY + list.contentHeight + list.bottomMargin - list.height
                    const at_end = list.contentHeight > list.height && list.contentY >= end - 0.5
                    if (at < view_top || at_end)
                        list.contentY += delta
                }
            }
        }
        // qmllint enable unqualified

        Item {
            id: footer
            objectName: "footer_line"
            x: Theme.spacing_medium
            y: Theme.spacing + row.text_height + Theme.spacing_tiny
            width: row.bubble_width - 2 * Theme.spacing_medium
            height: row.footer_height

            readonly property real status_x: width - (status_site.active ? Theme.icon_tiny : 0)
            readonly property real delivered_x: (status_site.active ? status_x - 3 : width)
                - (delivered_site.active ? delivered_site.width : 0)
            readonly property real time_x: (delivered_site.active ? delivered_x - 3
                                            : status_site.active ? status_x - 3 : width)
                - time_label.implicitWidth

            Item {
                objectName: "time_layer"
                x: footer.time_x
                y: 0
                width: time_label.implicitWidth
                height: footer.height
                opacity: row.item.is_self ? 0.85 : 1.0

                Text {
                    id: time_label
                    objectName: "time_label"
                    height: footer.height
                    text: row.item.late ? "sent " + row.item.time_label : row.item.time_label
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.font_caption
                    color: row.item.is_self ? Theme.white : Theme.text_secondary
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.NoWrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Loader {
                id: delivered_site
                objectName: "delivered_site"
                x: footer.delivered_x
                y: 0
                height: item ? footer.height : 0
                active: row.item.late
                sourceComponent: Component { DeliveredMark { received_label: row.item.received_label } } // qmllint disable unqualified
            }

            Loader {
                id: status_site
                objectName: "status_site"
                x: footer.status_x
                y: (footer.height - Theme.icon_tiny) / 2
                active: row.item.is_self
                sourceComponent: Component { MessageStatusIcon { delivered: row.item.delivered } } // qmllint disable unqualified
            }
        }

        MouseArea {
            id: area
            objectName: "bubble_area"
            width: row.bubble_width
            height: row.bubble_height
            acceptedButtons: Qt.LeftButton | Qt.RightButton

            onPressed: (mouse) => {
                if (mouse.button === Qt.LeftButton)
                    row.long_press_active = App.force_mobile
                else if (mouse.button === Qt.RightButton)
                    row.open_message_menu(area.mapToItem(null, mouse.x, mouse.y))
            }
            onReleased: row.long_press_active = false
            onPositionChanged: row.long_press_active = false
            onCanceled: row.long_press_active = false
        }
    }

    Timer {
        objectName: "long_press_timer"
        interval: 450
        repeat: true
        running: row.long_press_active
        onTriggered: {
            row.long_press_active = false
            row.open_message_menu(area.mapToItem(null, area.mouseX, area.mouseY))
        }
    }
}
