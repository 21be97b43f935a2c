import QtQuick
import QtTest
import Talvex
import TalvexTesting

// A message's text is laid out at the bubble's final width only, whatever its shape: one long
// word laid out first at the width of the footer would be thousands of lines. A long body is
// shown by a plain text laid out once; it looks as a short body of the same shape would.
TestCase {
    id: test_case
    name: "BubbleLayout"
    when: windowShown
    width: 900
    height: 600
    visible: true

    // A bubble that records the width of every layout of a body (not of the empty text that
    // stands between two bodies), from its first body on.
    Component {
        id: recorded_bubble
        MessageBubble {
            id: bubble
            property var layouts: []
            function named(item, name) {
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
            readonly property var text_item: named(bubble, "text_site").item
            function record() {
                if (text_item.text !== "")
                    layouts.push(text_item.width)
            }
            Connections {
                target: bubble.text_item
                function onLineCountChanged() { bubble.record() }
                function onContentHeightChanged() { bubble.record() }
            }
        }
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
        const area = bubble.named(bubble, "bubble")
        compare(shown.text, text)
        const left = shown.mapToItem(area, 0, 0).x
            + (shown.effectiveHorizontalAlignment === Text.AlignRight ? shown.width - shown.contentWidth : 0)
        verify(left >= 12 - 0.5, "text starts at " + left)
        verify(left + shown.contentWidth <= area.width - 12 + 0.5,
               "text ends at " + (left + shown.contentWidth) + " in a bubble of " + area.width)
        compare(area.height, 8 + shown.contentHeight + 2 + bubble.named(bubble, "footer_line").height + 8)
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
        ]
    }

    function test_text_is_laid_out_at_its_final_width(data) {
        const bubble = bubble_of(data.text, data.extra)
        const text = bubble.text_item
        verify_inside(bubble, data.text)
        if (data.width > 0) {
            compare(text.width, data.width)
            verify(bubble.layouts.length > 0)
        }
        for (const width of bubble.layouts)
            compare(width, text.width)
    }

    function test_a_long_word_wraps_inside_the_bubble() {
        const bubble = bubble_of("w".repeat(65000))
        const text = bubble.text_item
        compare(bubble.named(bubble, "bubble").width, 560)
        verify(text.lineCount > 1000)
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
    }

    // The same body shown as a short one (a read-only text input fitted to the bubble) and as
    // a long one gives the bubble the same size and the text the same place.
    function test_a_long_body_looks_as_a_short_one_data() {
        return [
            { tag: "words", text: "lorem ipsum dolor sit amet ".repeat(30) },
            { tag: "short lines", text: "line\nlonger line\n".repeat(30) },
            { tag: "one line", text: "a single line" },
            { tag: "one long word", text: "w".repeat(1500) },
            { tag: "right to left lines", text: "مرحبا بالعالم\nسلام\n".repeat(10) },
            { tag: "right to left, wrapped", text: "مرحبا بالعالم ".repeat(60) },
            { tag: "CJK", text: "漢字かなカナ。".repeat(80) },
            { tag: "emoji and words", text: "ok 😀 fine 🎉\n".repeat(20) },
            { tag: "own, late", text: "line\n".repeat(40), extra: { is_self: true, late: true, received_label: "13:00" } },
        ]
    }

    function test_a_long_body_looks_as_a_short_one(data) {
        const short_form = bubble_of(data.text, data.extra)
        const long_form = bubble_of(data.text, data.extra, { long_body_length: 0 })
        verify(short_form.text_item instanceof TextEdit)
        verify(!(long_form.text_item instanceof TextEdit))
        const short_area = short_form.named(short_form, "bubble")
        const long_area = long_form.named(long_form, "bubble")
        fuzzyCompare(long_area.width, short_area.width, 0.01)
        fuzzyCompare(long_area.height, short_area.height, 0.01)
        fuzzyCompare(long_area.x, short_area.x, 0.01)
        compare(long_form.text_item.lineCount, short_form.text_item.lineCount)
        compare(long_form.text_item.color, short_form.text_item.color)
        verify_inside(long_form, data.text)
        verify_inside(short_form, data.text)
    }
}
