import QtQuick
import Talvex

// A long message body (or a short one full of emoji), shown as pieces of whole paragraphs (a
// longer paragraph cut where its lines start) that are laid out only once they come near the
// visible part of the list: laying out the whole body costs in proportion to its lines and
// glyphs, however little of it is in view. A piece not yet laid out takes the
// height its lines are estimated at; once laid out it keeps its real height. The body is one
// accessible element whose value is the whole text, as a single text would be.
Item {
    id: body_view

    required property string text
    // The width every piece is laid out at (pieces are never narrowed to the bubble).
    required property real line_width
    required property color color
    property bool wrap_anywhere: false
    // The part of the list in view, in this item's coordinates: everything outside a list.
    property real view_top: -Infinity
    property real view_bottom: Infinity
    // How far beyond the view pieces are laid out ahead of being scrolled to.
    property real view_margin: 200
    // A piece gathers paragraphs up to this many characters; a paragraph over twice as long is
    // cut into pieces of whole lines.
    property int piece_length: 1000

    // The widest the body is at line_width: all of it when a paragraph wraps, else its widest line.
    readonly property real preferred_width: long_paragraph || widest_paragraph > line_width
        ? line_width : widest_paragraph
    readonly property real contentWidth: preferred_width
    readonly property real contentHeight: pieces_height
    readonly property int effectiveHorizontalAlignment: right_to_left ? Text.AlignRight : Text.AlignLeft
    // A piece whose top lies at y in this item changed its height by delta.
    signal piece_resized(real y, real delta)

    property var pieces: []
    // Every line takes the body's direction and alignment, as in a text input; each piece shows
    // a text that its plain text orders as the text input orders the same lines.
    property bool right_to_left: false
    property var shown: []
    // Per piece, whether it goes on with the paragraph of the piece before, and whether its
    // emoji are drawn from pictures.
    property var continued: []
    property var emoji_pieces: []
    // Per piece, its paragraph count and the natural widths of its paragraphs that may wrap.
    property var paragraph_counts: []
    property var wide_paragraphs: []
    property real widest_paragraph: 0
    property bool long_paragraph: false
    // The pieces' heights added up as they change: the column would only add them up later.
    property real pieces_height: 0
    // Set once the pieces have their places: before that they all lie at the top.
    property bool placed: false

    width: line_width
    height: pieces_height
    Accessible.role: Accessible.EditableText
    Accessible.readOnly: true
    Accessible.name: text

    FontMetrics {
        id: metrics
        font.pixelSize: Theme.font_body
    }

    function split() {
        // A paragraph narrower than this fits any bubble that can show text at all.
        const result = BodyPieces.split(text, piece_length, Theme.font_body, 100, line_width,
                                        wrap_anywhere)
        placed = false
        // The old pieces go first: they would be laid out again with the new texts and kinds.
        pieces = []
        right_to_left = result.right_to_left
        shown = result.shown
        continued = result.continued
        emoji_pieces = result.emoji
        paragraph_counts = result.paragraphs
        wide_paragraphs = result.wide
        widest_paragraph = result.widest
        long_paragraph = result.long_paragraph
        pieces = result.pieces
    }
    property bool completed: false
    onTextChanged: if (completed) split()
    // Where a paragraph was cut, its lines start elsewhere at another width.
    onLine_widthChanged: if (completed && continued.indexOf(true) >= 0) split()
    onWrap_anywhereChanged: if (completed && continued.indexOf(true) >= 0) split()
    Component.onCompleted: {
        completed = true
        split()
    }

    function height_estimate(index, width) {
        let lines = paragraph_counts[index] || 0
        for (const paragraph_width of wide_paragraphs[index] || [])
            lines += Math.max(1, Math.ceil(paragraph_width / Math.max(1, width))) - 1
        return lines * metrics.height
    }

    Column {
        id: pieces_column
        width: body_view.line_width
        onPositioningComplete: body_view.placed = true

        // qmllint disable unqualified
        Repeater {
            model: body_view.pieces

            Item {
                id: piece_item
                objectName: "body_piece"
                required property int index
                required property string modelData
                readonly property real estimated_height: body_view.height_estimate(index, body_view.line_width)
                // Judged by the estimate, which laying the piece out does not change.
                readonly property bool in_view: !isFinite(body_view.view_top) || body_view.placed
                    && y + estimated_height > body_view.view_top - body_view.view_margin
                    && y < body_view.view_bottom + body_view.view_margin
                property bool laid_out: false
                // A Text or an EmojiText: untyped, since the two share no type with their sizes.
                readonly property var text_item: piece_site.item
                // The height last added to the body's: a change of it is told, not the first.
                property real counted_height: 0
                property bool counted: false

                width: body_view.line_width
                height: text_item ? text_item.contentHeight : estimated_height
                // Laid out after the change that brought it into view has run its course: that
                // change may be the view moving to keep a piece laid out just before in place.
                // Qt 6.4's linter cannot tell that Qt.callLater is a method.
                onIn_viewChanged: if (in_view) Qt.callLater(lay_out) // qmllint disable type
                function lay_out() { laid_out = true }
                function count_height() {
                    const delta = height - counted_height
                    counted_height = height
                    body_view.pieces_height += delta
                    if (counted && delta !== 0)
                        body_view.piece_resized(y, delta)
                    counted = true
                }
                onHeightChanged: if (counted) count_height()
                Component.onCompleted: {
                    count_height()
                    if (in_view)
                        laid_out = true
                }
                Component.onDestruction: body_view.pieces_height -= counted_height

                Loader {
                    id: piece_site
                    active: piece_item.laid_out
                    sourceComponent: body_view.emoji_pieces[piece_item.index] ? emoji_piece : text_piece
                }
                Component {
                    id: text_piece
                    Text {
                        objectName: "body_piece_text"
                        width: body_view.line_width
                        text: body_view.shown[piece_item.index]
                        textFormat: Text.PlainText
                        wrapMode: body_view.wrap_anywhere ? Text.WrapAnywhere : Text.Wrap
                        horizontalAlignment: body_view.effectiveHorizontalAlignment
                        font.pixelSize: Theme.font_body
                        color: body_view.color
                        Accessible.ignored: true
                    }
                }
                Component {
                    id: emoji_piece
                    EmojiText {
                        objectName: "body_piece_text"
                        width: body_view.line_width
                        // A picture is cut at its edge, where a text draws on: the marks below
                        // the last line stay whole.
                        height: contentHeight + pixel_size
                        text: body_view.shown[piece_item.index]
                        wrap_anywhere: body_view.wrap_anywhere
                        right_aligned: body_view.right_to_left
                        pixel_size: Theme.font_body
                        color: body_view.color
                        Accessible.ignored: true
                    }
                }
            }
        }
        // qmllint enable unqualified
    }
}
