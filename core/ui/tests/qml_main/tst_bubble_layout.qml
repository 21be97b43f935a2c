import QtQuick
import QtTest
import Talvex
import Talvex.main
import TalvexTesting

// A message's text is laid out at the bubble's final width only, whatever its shape: one long
// word laid out first at the width of the footer would be thousands of lines. A long body is
// shown by plain texts, one per piece of whole paragraphs, laid out when they come near the
// list's view; it looks as a short body of the same shape would.
TestCase {
    id: test_case
    name: "BubbleLayout"
    when: windowShown
    width: 900
    height: 600
    visible: true

    // A bubble that records the width of every layout of a short body (not of the empty text
    // that stands between two bodies), from its first body on. The pieces of a long body are
    // made at their final width.
    Component {
        id: recorded_bubble
        MessageBubble {
            id: bubble
            property var layouts: []
            readonly property var text_item: test_case.named(bubble, "text_site").item
            function record() {
                if (text_item.text !== "")
                    layouts.push(text_item.width)
            }
            Connections {
                target: bubble.text_item instanceof TextEdit ? bubble.text_item : null
                function onLineCountChanged() { bubble.record() }
                function onContentHeightChanged() { bubble.record() }
            }
        }
    }

    Component { id: screen_component; MainScreen {} }

    // The same text drawn by Qt and with emoji from pictures, one below the other on one background.
    Component {
        id: two_texts
        Rectangle {
            id: pair
            required property string text
            required property color text_color
            readonly property alias plain: plain
            readonly property alias pictures: pictures
            width: 536
            height: plain.height + 10 + pictures.height
            color: "#3a3a40"
            Text {
                id: plain
                width: 536
                text: pair.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.font_body
                color: pair.text_color
            }
            EmojiText {
                id: pictures
                y: plain.height + 10
                width: 536
                height: contentHeight
                text: pair.text
                right_aligned: plain.effectiveHorizontalAlignment === Text.AlignRight
                pixel_size: Theme.font_body
                color: pair.text_color
            }
        }
    }

    function named(item, name) {
        if (!item.children)
            return null
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.objectName === name)
                return child
            const found = named(child, name)
            if (found)
                return found
        }
        return null
    }

    function all_named(item, name, out) {
        out = out || []
        if (!item.children)
            return out
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (child.objectName === name)
                out.push(child)
            all_named(child, name, out)
        }
        return out
    }

    // The pieces of a long body in order, each with its text item once laid out.
    function pieces_of(bubble) {
        return all_named(bubble, "body_piece").sort((a, b) => a.index - b.index)
    }

    // The texts that show the body: the text input of a short one, the laid out pieces of a long one.
    function shown_texts(bubble) {
        if (bubble.text_item instanceof TextEdit)
            return [bubble.text_item]
        return pieces_of(bubble).filter((piece) => piece.text_item).map((piece) => piece.text_item)
    }

    function line_count(bubble) {
        return shown_texts(bubble).reduce((sum, text) => sum + text.lineCount, 0)
    }

    function row(text, extra) {
        return Object.assign({ sender: "", id: "1", msg_id: "7", received_label: "", text: text,
                               time_label: "12:34", late: false, delivered: true, is_self: false,
                               first_unread: false }, extra || {})
    }

    function bubble_of(text, extra, properties) {
        const bubble = createTemporaryObject(recorded_bubble, test_case, Object.assign(
            { index: 0, model: row(text, extra), conversation_width: 740 }, properties || {}))
        verify(bubble !== null)
        return bubble
    }

    // The text lies inside the bubble's inner width, the bubble is as tall as the text and the
    // footer, and every character of the body is there.
    function verify_inside(bubble, text) {
        const shown = bubble.text_item
        const area = named(bubble, "bubble")
        compare(shown.text, text)
        const left = shown.mapToItem(area, 0, 0).x
            + (shown.effectiveHorizontalAlignment === Text.AlignRight ? shown.width - shown.contentWidth : 0)
        verify(left >= 12 - 0.5, "text starts at " + left)
        verify(left + shown.contentWidth <= area.width - 12 + 0.5,
               "text ends at " + (left + shown.contentWidth) + " in a bubble of " + area.width)
        compare(area.height, 8 + shown.contentHeight + 2 + named(bubble, "footer_line").height + 8)
    }

    function test_text_is_laid_out_at_its_final_width_data() {
        return [
            { tag: "one long word", text: "w".repeat(3000), width: 536 },
            { tag: "one long word, own, late", text: "w".repeat(3000), width: 536,
              extra: { is_self: true, late: true, received_label: "13:00" } },
            { tag: "the largest body, one word", text: "w".repeat(65000), width: 536 },
            { tag: "the largest body, words", text: "word ".repeat(13000), width: 536 },
            { tag: "the largest body, short lines", text: "line\n".repeat(13000), width: 536 },
            { tag: "the largest body, long lines", text: ("x".repeat(1999) + "\n").repeat(32), width: 536 },
            { tag: "many lines", text: "line\n".repeat(200) + "end", width: -1 },
            { tag: "short", text: "hi", width: -1 },
            { tag: "short, full of emoji", text: "😀👍🏽🎉".repeat(248), width: 536 },
        ]
    }

    function test_text_is_laid_out_at_its_final_width(data) {
        const bubble = bubble_of(data.text, data.extra)
        const text = bubble.text_item
        verify_inside(bubble, data.text)
        if (data.width > 0)
            compare(text.width, data.width)
        for (const width of bubble.layouts)
            compare(width, text.width)
        const texts = shown_texts(bubble)
        verify(texts.length > 0)
        for (const shown of texts)
            compare(shown.width, text.width)
    }

    function test_a_long_word_wraps_inside_the_bubble() {
        const bubble = bubble_of("w".repeat(65000))
        const text = bubble.text_item
        compare(named(bubble, "bubble").width, 560)
        verify(line_count(bubble) > 1000)
        verify(text.contentWidth <= 536)
        verify(text.contentWidth > 500)
        compare(Probe.role(text), "text input")
        compare(Probe.name(text), "w".repeat(65000))
    }

    function test_a_new_body_is_measured_before_it_is_laid_out_data() {
        return [
            { tag: "short to long", from: "hi", to: "w".repeat(3000), width: 536 },
            { tag: "long to short", from: "w".repeat(3000), to: "hi", width: -1 },
            { tag: "long to long", from: "line\n".repeat(500), to: "w".repeat(3000), width: 536 },
            { tag: "emoji to short", from: "ok 🎉 ".repeat(300), to: "hi", width: -1 },
            { tag: "short to emoji", from: "hi", to: "ok 🎉 ".repeat(300), width: 536 },
        ]
    }

    function test_a_new_body_is_measured_before_it_is_laid_out(data) {
        const bubble = bubble_of(data.from)
        bubble.layouts = []
        bubble.model = row(data.to)
        const text = bubble.text_item
        verify_inside(bubble, data.to)
        if (data.width > 0)
            compare(text.width, data.width)
        for (const width of bubble.layouts)
            compare(width, text.width)
        for (const shown of shown_texts(bubble))
            compare(shown.width, text.width)
    }

    // The same body shown as a short one (a read-only text input fitted to the bubble) and as
    // a long one gives the bubble the same size and the text the same place. A short body full
    // of emoji is shown as a long one by itself (form: the bubble's own settings).
    function test_a_long_body_looks_as_a_short_one_data() {
        return [
            { tag: "words", text: "lorem ipsum dolor sit amet ".repeat(30) },
            { tag: "short lines", text: "line\nlonger line\n".repeat(30) },
            { tag: "one line", text: "a single line" },
            { tag: "lines ending in a letter that draws past its advance", text: "ok\nlook\n".repeat(30) },
            { tag: "one long word", text: "w".repeat(1500) },
            { tag: "right to left lines", text: "مرحبا بالعالم\nسلام\n".repeat(10) },
            { tag: "right to left, wrapped", text: "مرحبا بالعالم ".repeat(60) },
            { tag: "CJK", text: "漢字かなカナ。".repeat(80) },
            { tag: "emoji and words", text: "ok 😀 fine 🎉\n".repeat(20), emoji: true },
            // Paragraphs longer than a piece, cut where their lines start.
            { tag: "one paragraph of words", text: "lorem ipsum dolor sit amet ".repeat(100) },
            { tag: "one paragraph, long words among short", text: ("a " + "y".repeat(700) + " ").repeat(4) },
            { tag: "one paragraph of CJK", text: ("漢字かなカナ。".repeat(100) + " ").repeat(4) },
            { tag: "one paragraph of emoji", text: "😀👍🏽🎉🇫🇮👨‍👩‍👧 ".repeat(150), emoji: true },
            { tag: "one paragraph of mixed scripts", text: "Hello мир 漢字かな مرحبا ".repeat(120) },
            { tag: "one paragraph of marks", text: "e\u0301a\u0308 ".repeat(700) },
            { tag: "own, late", text: "line\n".repeat(40), extra: { is_self: true, late: true, received_label: "13:00" } },
            { tag: "right to left and emoji", text: "مرحبا 🎉 بالعالم 😀 ".repeat(150), emoji: true },
            { tag: "short: right to left and emoji", text: "مرحبا 🎉\nسلام 😀👍🏽 ok\n".repeat(40), emoji: true, form: {} },
            { tag: "short: emoji", text: "😀👍🏽🎉".repeat(248), emoji: true, form: {} },
            { tag: "short: words and emoji", text: "ok 😀 see you 🎉 ".repeat(117), emoji: true, form: {} },
            { tag: "short: lines of emoji", text: "😀🎉👍🏽 ok\n".repeat(100), emoji: true, form: {} },
            { tag: "short: flags, families and selectors", text: "🇫🇮👨‍👩‍👧❤️‍🔥 ✂️ ".repeat(60), emoji: true, form: {} },
            { tag: "short: one line of emoji", text: "🎉".repeat(8) + " ok", emoji: true, form: {} },
            { tag: "short: own, late", text: "ok 🎉 ".repeat(30), emoji: true, form: {},
              extra: { is_self: true, late: true, received_label: "13:00" } },
        ]
    }

    function test_a_long_body_looks_as_a_short_one(data) {
        const short_form = bubble_of(data.text, data.extra, { long_body_length: 100000, emoji_pictures: false })
        const long_form = bubble_of(data.text, data.extra, data.form || { long_body_length: 0 })
        verify(short_form.text_item instanceof TextEdit)
        verify(!(long_form.text_item instanceof TextEdit))
        const short_area = named(short_form, "bubble")
        const long_area = named(long_form, "bubble")
        fuzzyCompare(long_area.width, short_area.width, 0.01)
        fuzzyCompare(long_area.height, short_area.height, 0.01)
        fuzzyCompare(long_area.x, short_area.x, 0.01)
        compare(line_count(long_form), line_count(short_form))
        compare(long_form.text_item.color, short_form.text_item.color)
        verify_inside(long_form, data.text)
        verify_inside(short_form, data.text)
        // Pieces of many emoji draw them from pictures.
        for (const shown of shown_texts(long_form))
            compare(shown instanceof EmojiText, data.emoji === true)
        // A paragraph is cut only where the whole text starts a line.
        const whole = short_form.text_item
        const continued = long_form.text_item.continued
        let at = 0
        for (const piece of pieces_of(long_form)) {
            if (piece.index > 0 && !continued[piece.index])
                ++at
            if (continued[piece.index])
                verify(whole.positionToRectangle(at).y > whole.positionToRectangle(at - 1).y + 1,
                       "piece " + piece.index + " starts within a line at " + at)
            at += piece.modelData.length
        }
        compare(at, data.text.length)
    }

    // A short body is drawn by Qt's text input unless it holds many emoji; drawn from pictures,
    // it is still one text input to assistive tools, named by all of it.
    function test_a_short_body_full_of_emoji_is_drawn_from_pictures_data() {
        return [
            { tag: "emoji", text: "😀👍🏽🎉".repeat(100), pictures: true },
            { tag: "eight emoji", text: "ok 🎉🎉🎉🎉 fine 🎉🎉🎉🎉", pictures: true },
            { tag: "seven emoji", text: "ok 🎉🎉🎉🎉 fine 🎉🎉🎉", pictures: false },
            { tag: "emoji and right-to-left text", text: "مرحبا 🎉 ".repeat(30), pictures: true },
            { tag: "no emoji", text: "hello there ".repeat(100), pictures: false },
        ]
    }

    function test_a_short_body_full_of_emoji_is_drawn_from_pictures(data) {
        const bubble = bubble_of(data.text)
        waitForRendering(bubble)
        const texts = shown_texts(bubble)
        verify(texts.length > 0)
        compare(texts.some((shown) => shown instanceof EmojiText), data.pictures)
        compare(bubble.text_item instanceof TextEdit, !data.pictures)
        compare(Probe.role(bubble.text_item), "text input")
        compare(Probe.name(bubble.text_item), data.text)
        verify_inside(bubble, data.text)
    }

    // A keycap or a ‼️ is drawn from the colour font, which Qt's plain texts cannot do (the text
    // font has its first character), and is narrower or wider there: the bubble is measured and
    // its lines broken as the pieces draw it, so no line is wider than the bubble's text (whose
    // picture would cut it) and a line that does not wrap is as wide as measured; a line of
    // them is as tall as a line of text.
    function test_emoji_on_characters_of_the_text_font_fit_the_bubble_data() {
        return [
            { tag: "a keycap", text: "1️⃣", one_line: true },
            { tag: "double exclamations", text: "‼️".repeat(12), one_line: true },
            { tag: "wrapped double exclamations", text: "‼️".repeat(100) },
            { tag: "keycaps among words", text: "press 1️⃣ then #️⃣ ok ‼️ ".repeat(20) },
            { tag: "keycaps among words, long", text: "press 1️⃣ then #️⃣ ok ‼️ ".repeat(120) },
            { tag: "keycaps among right-to-left words", text: "مرحبا 1️⃣ بالعالم ‼️ ".repeat(20) },
        ]
    }

    function test_emoji_on_characters_of_the_text_font_fit_the_bubble(data) {
        const bubble = bubble_of(data.text)
        verify(!(bubble.text_item instanceof TextEdit))
        verify_inside(bubble, data.text)
        const drawn = shown_texts(bubble)
        verify(drawn.length > 0)
        for (const shown of drawn) {
            verify(shown instanceof EmojiText)
            verify(shown.contentWidth <= bubble.text_item.contentWidth + 0.5,
                   "a line of " + shown.contentWidth + " in a text of " + bubble.text_item.contentWidth)
        }
        if (data.one_line) {
            compare(drawn.length, 1)
            fuzzyCompare(drawn[0].contentWidth, bubble.text_item.contentWidth, 0.5)
            compare(bubble.text_item.contentHeight, bubble_of("ok").text_item.contentHeight)
        }
    }

    // A text input gives every line of a body the direction of its first character that is left
    // to right, right to left or an Arabic digit (reading a leading emoji as left to right), and
    // the alignment that goes with it; the pieces show each line as it does, whatever direction
    // the piece's own first paragraph has: the same place of every line and every pixel.
    function test_pieces_draw_each_line_as_the_text_input_does_data() {
        return [
            { tag: "Latin, then Arabic paragraphs", text: "hello world\nمرحبا بالعالم hello\nok مرحبا\n".repeat(4) },
            { tag: "Arabic, then Latin paragraphs", text: "مرحبا بالعالم\nhello world مرحبا\nok 123\n".repeat(4) },
            { tag: "a piece of Latin, then one of Arabic", text: "hello there ".repeat(90) + "\nمرحبا hello".repeat(6) },
            { tag: "a piece of Arabic, then one of Latin", text: "مرحبا hello ".repeat(90) + "\n" + "hello مرحبا\n".repeat(6) },
            { tag: "right to left with emoji", text: "مرحبا 🎉 بالعالم 😀\nok 🎉 fine 👍🏽\n".repeat(5), emoji: true },
            { tag: "right to left with emoji, short", text: "مرحبا 🎉 بالعالم 😀\nok 🎉 fine 👍🏽\n".repeat(5), emoji: true, form: {} },
            { tag: "an emoji, then Arabic", text: "🎉 مرحبا بالعالم\nسلام hello\n".repeat(4) },
            { tag: "an emoji, then Arabic, with many emoji", text: "🎉 مرحبا 🎉🎉\nسلام hello 😀\n".repeat(4), emoji: true, form: {} },
            { tag: "a symbol, then Arabic", text: "☺ مرحبا بالعالم\nhello سلام\n".repeat(4) },
            { tag: "digits, then Arabic", text: "123 مرحبا\nhello world\n".repeat(4) },
            { tag: "Arabic digits, then Latin", text: "٣٤٥ hello\nworld مرحبا\n".repeat(4) },
            { tag: "empty paragraphs between", text: "\n\nمرحبا\n\n\nhello سلام\n\nok\n\n" },
            { tag: "isolated Arabic, then Latin", text: "\u2067مرحبا\u2069 hello\nworld\n".repeat(4) },
            { tag: "no strong character", text: "123 🎉 456\n!?\n".repeat(4) },
            { tag: "an override that ends with its paragraph", text: "\u202ehello world\nhello مرحبا\n".repeat(4) },
            // Pieces cut from one paragraph, where a line starts.
            { tag: "one paragraph of mixed directions", text: "hello مرحبا, ".repeat(170) },
            { tag: "one paragraph of mixed directions and emoji", text: "hello 🎉 مرحبا 🎉 ".repeat(135), emoji: true },
        ]
    }

    function test_pieces_draw_each_line_as_the_text_input_does(data) {
        const short_form = bubble_of(data.text, {}, { long_body_length: 100000, emoji_pictures: false })
        verify(short_form.text_item instanceof TextEdit)
        waitForRendering(short_form)
        const whole = grabImage(named(short_form, "bubble"))
        short_form.visible = false
        const long_form = bubble_of(data.text, {}, data.form || { long_body_length: 0 })
        verify(!(long_form.text_item instanceof TextEdit))
        for (const shown of shown_texts(long_form))
            compare(shown instanceof EmojiText, data.emoji === true)
        waitForRendering(long_form)
        const pieces = grabImage(named(long_form, "bubble"))
        compare(pieces.width, whole.width)
        compare(pieces.height, whole.height)
        const ink = (image, x, y) => !Qt.colorEqual(image.pixel(x, y), Theme.white)
        // Text between emoji drawn from pictures may lie a fraction of a pixel off, and its
        // edges take other shades: there only the inked pixels count.
        const close = data.emoji
            ? (a, b) => !Qt.colorEqual(b, Theme.white)
            : (a, b) => Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b) < 0.3
        const found_near = (color, x, y) => {
            for (let dy = -1; dy <= 1; ++dy)
                for (let dx = -1; dx <= 1; ++dx)
                    if (y + dy >= 0 && y + dy < whole.height && x + dx >= 0 && x + dx < whole.width
                            && close(color, pieces.pixel(x + dx, y + dy)))
                        return true
            return false
        }
        // Inside the border, above the footer.
        const bottom = 8 + short_form.text_item.contentHeight
        let inked = 0
        let missing = 0
        const row_ink = (image, y) => {
            let first = -1
            let last = -1
            for (let x = 2; x < image.width - 2; ++x) {
                if (!ink(image, x, y))
                    continue
                if (first < 0)
                    first = x
                last = x
            }
            return [first, last]
        }
        for (let y = 8; y < bottom; ++y) {
            const [whole_first, whole_last] = row_ink(whole, y)
            const [pieces_first, pieces_last] = row_ink(pieces, y)
            verify(Math.abs(pieces_first - whole_first) <= 1 && Math.abs(pieces_last - whole_last) <= 1,
                   "row " + y + " inked from " + pieces_first + " to " + pieces_last
                   + " instead of " + whole_first + " to " + whole_last)
            for (let x = whole_first; x >= 0 && x <= whole_last; ++x) {
                if (!ink(whole, x, y))
                    continue
                ++inked
                if (!found_near(whole.pixel(x, y), x, y))
                    ++missing
            }
        }
        verify(inked > 500, inked + " pixels drawn")
        verify(missing < inked / 100, missing + " of " + inked + " pixels drawn elsewhere")
    }

    // The pieces of a long body hold all of it in order, each of whole paragraphs, and lie one
    // below the other without a gap or an overlap.
    function test_pieces_cover_the_body_in_order_data() {
        return [
            { tag: "short lines", text: "line\n".repeat(13000) },
            { tag: "paragraphs of prose", text: ("Send the notes before the meeting. ".repeat(12) + "\n\n").repeat(60) },
            { tag: "one long paragraph among short ones",
              text: "a\n".repeat(600) + "w".repeat(3000) + "\nb".repeat(600) },
            { tag: "a paragraph longer than a piece, first", text: "word ".repeat(900) + "\nend" },
            { tag: "one paragraph of words", text: "word ".repeat(2000) + "\n" },
            { tag: "the largest word", text: "w".repeat(65000) },
            { tag: "one paragraph of emoji", text: "👍🏽🇫🇮👨‍👩‍👧".repeat(500) },
            { tag: "one paragraph of marks", text: "e\u0301".repeat(3000) },
        ]
    }

    function test_pieces_cover_the_body_in_order(data) {
        const bubble = bubble_of(data.text)
        waitForRendering(bubble)
        const pieces = pieces_of(bubble)
        verify(pieces.length > 1)
        const continued = bubble.text_item.continued
        compare(pieces.map((piece) => (piece.index > 0 && !continued[piece.index] ? "\n" : "")
                                      + piece.modelData).join(""), data.text)
        let y = 0
        for (const piece of pieces) {
            compare(piece.y, y)
            verify(piece.text_item !== null, "piece " + piece.index + " is laid out outside a list")
            compare(piece.height, piece.text_item.contentHeight)
            verify(piece.modelData.length <= 1000,
                   "piece " + piece.index + " of " + piece.modelData.length + " characters")
            // A cut never falls inside a character or its marks, modifiers and joined parts.
            const last = piece.modelData.charCodeAt(piece.modelData.length - 1)
            verify(!(last >= 0xd800 && last < 0xdc00), "piece " + piece.index + " ends in a pair")
            verify(!/^(\u200d|\u0301|\u0308|\ud83c[\udffb-\udfff]|\ud83c[\udde6-\uddff])/.test(
                       continued[piece.index] && !/^\ud83c[\udde6-\uddff]{2}/.test(piece.modelData)
                       ? piece.modelData : ""), "piece " + piece.index + " starts inside a character")
            y += piece.height
        }
        compare(bubble.text_item.height, y)
    }

    // Emoji drawn from pictures look as Qt draws them: the same lines, and each pixel Qt draws
    // found within a pixel of its place (Qt places a glyph between two pixels its own way).
    function test_emoji_from_pictures_look_as_qt_draws_them_data() {
        return [
            { tag: "emoji", text: "😀👍🏽🎉🇫🇮👨‍👩‍👧 ".repeat(40), color: "#1b1b1f" },
            { tag: "emoji and words, white", text: "ok 😀 fine 🎉 ".repeat(30), color: "#ffffff" },
            { tag: "selectors, marks and symbols", text: "❤️‍🔥 é ☺ ✂️ ab ".repeat(30), color: "#000000" },
            { tag: "lines", text: "🎉 one\n\n🎉🎉 two\n".repeat(4), color: "#000000" },
            { tag: "right to left", text: "مرحبا 🎉 بالعالم 😀👍🏽 ".repeat(30), color: "#1b1b1f" },
            { tag: "right to left with words and numbers", text: "سلام ok 😀 123 🇫🇮 done 🎉, ".repeat(25), color: "#ffffff" },
            { tag: "left to right with right-to-left words", text: "hello 🎉 مرحبا 😀 world ".repeat(30), color: "#000000" },
            { tag: "right to left lines", text: "🎉 مرحبا\n\n😀😀 سلام\nok 🎉\n".repeat(4), color: "#000000" },
        ]
    }

    function test_emoji_from_pictures_look_as_qt_draws_them(data) {
        const pair = createTemporaryObject(two_texts, test_case, { text: data.text, text_color: data.color })
        compare(pair.pictures.lineCount, pair.plain.lineCount)
        compare(pair.pictures.contentHeight, pair.plain.contentHeight)
        waitForRendering(pair)
        const image = grabImage(pair)
        const close = (a, b) => Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b) < 0.3
        const found_near = (color, x, y, top) => {
            for (let dy = -1; dy <= 1; ++dy)
                for (let dx = -1; dx <= 1; ++dx)
                    if (y + dy >= 0 && y + dy < pair.plain.height && x + dx >= 0 && x + dx < 536
                            && close(color, image.pixel(x + dx, y + dy + top)))
                        return true
            return false
        }
        let inked = 0
        let missing = 0
        for (let y = 0; y < pair.plain.height; ++y) {
            for (let x = 0; x < 536; ++x) {
                const drawn = image.pixel(x, y)
                if (Qt.colorEqual(drawn, pair.color))
                    continue
                ++inked
                if (!found_near(drawn, x, y, pair.pictures.y))
                    ++missing
            }
        }
        verify(inked > 1000, inked + " pixels drawn")
        verify(missing < inked / 50, missing + " of " + inked + " pixels drawn elsewhere")
    }

    function open_in_list(text) {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.fill_model("contacts", [{ name: "Ann", initial: "A", endpoint_id: "a" }])
        App.selected_contact = 0
        const screen = createTemporaryObject(screen_component, test_case)
        waitForRendering(screen)
        App.fill_model("chat_messages", [row(text)])
        App.scroll_to_end_tick = App.scroll_to_end_tick + 1
        tryCompare(screen, "scroll_to_end_pending", false)
        waitForRendering(screen)
        return screen
    }

    property var unlaid_in_frame: []
    Connections {
        id: frame_check
        target: null
        property var in_view: () => []
        function onFrameSwapped() {
            for (const piece of in_view())
                if (!piece.text_item)
                    test_case.unlaid_in_frame.push(piece.index)
        }
    }

    function list_end(list) {
        return list.originY + list.contentHeight + list.bottomMargin - list.height
    }

    // In the list only the pieces near the view are laid out; scrolling lays out the others
    // as they come, without moving what is in view, and at the end every piece has the height
    // of its text and the bubble the size it has with the whole body laid out.
    function test_a_long_body_in_the_list_is_laid_out_as_it_comes_into_view_data() {
        return [
            { tag: "short lines", text: "line\n".repeat(4000) },
            { tag: "prose in paragraphs", text: ("Send the notes before the meeting. ".repeat(12) + "\n\n").repeat(60) },
        ]
    }

    function test_a_long_body_in_the_list_is_laid_out_as_it_comes_into_view(data) {
        const screen = open_in_list(data.text)
        const list = findChild(screen, "message_list")
        const bubble = findChild(list, "message_row_0")
        fuzzyCompare(list.contentY, list_end(list), 0.5)
        compare(unlaid_in_frame, [])
        let pieces = pieces_of(bubble)
        const laid = pieces.filter((piece) => piece.text_item)
        verify(laid.length > 0)
        verify(laid.length < pieces.length / 4, laid.length + " of " + pieces.length + " laid out")

        const body = bubble.text_item
        const view_top = () => list.contentY - body.mapToItem(list.contentItem, 0, 0).y
        // Every frame shows the pieces in view laid out, never their estimated blank.
        unlaid_in_frame = []
        frame_check.target = screen.Window.window
        frame_check.in_view = () => pieces_of(bubble).filter(
            (piece) => piece.y + piece.height > view_top() && piece.y < view_top() + list.height)
        while (list.contentY > list.originY - list.topMargin) {
            // A laid out piece in view keeps its place in the view while the list moves.
            const anchor = pieces.find((piece) => piece.text_item && piece.y + piece.height > view_top()
                                                  && piece.y < view_top() + list.height)
            verify(anchor !== undefined)
            const before = anchor.y - view_top()
            const step = Math.min(450, list.contentY - (list.originY - list.topMargin))
            list.contentY -= step
            waitForRendering(screen)
            fuzzyCompare(anchor.y - view_top(), before + step, 0.5)
            compare(unlaid_in_frame, [], "pieces drawn before they were laid out")
        }
        frame_check.target = null
        pieces = pieces_of(bubble)
        let y = 0
        for (const piece of pieces) {
            verify(piece.text_item !== null, "piece " + piece.index + " laid out after scrolling")
            compare(piece.y, y)
            compare(piece.height, piece.text_item.contentHeight)
            y += piece.height
        }
        const whole = bubble_of(data.text, {}, { conversation_width: bubble.conversation_width })
        compare(named(bubble, "bubble").height, named(whole, "bubble").height)
        compare(named(bubble, "bubble").width, named(whole, "bubble").width)

        // Back at the end, the view stays there.
        App.scroll_to_end_tick = App.scroll_to_end_tick + 1
        tryCompare(screen, "scroll_to_end_pending", false)
        waitForRendering(screen)
        fuzzyCompare(list.contentY, list_end(list), 0.5)
    }
}
