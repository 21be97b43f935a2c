import QtQuick
import QtTest
import Talvex
import Talvex.main

// A message's text is laid out at the bubble's final width only, whatever its shape: one long
// word laid out first at the width of the footer would be thousands of lines.
TestCase {
    id: test_case
    name: "BubbleLayout"
    when: windowShown
    width: 900
    height: 600
    visible: true

    // A bubble that records the width of every layout of its text, from the first one on: the
    // Connections is created after the bubble's own items, so it is connected before they
    // finish their creation.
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
            Connections {
                target: bubble.named(bubble, "message_text")
                function onLineCountChanged() { bubble.layouts.push(target.width) }
            }
        }
    }

    function row(text, extra) {
        return Object.assign({ sender: "", id: "1", msg_id: "7", received_label: "", text: text,
                               time_label: "12:34", late: false, delivered: true, is_self: false,
                               first_unread: false }, extra || {})
    }

    function test_text_is_laid_out_at_its_final_width_data() {
        return [
            { tag: "one long word", text: "w".repeat(3000), width: 536 },
            { tag: "one long word, own, late", text: "w".repeat(3000), width: 536,
              extra: { is_self: true, late: true, received_label: "13:00" } },
            { tag: "many lines", text: "line\n".repeat(200) + "end", width: -1 },
            { tag: "short", text: "hi", width: -1 },
        ]
    }

    function test_text_is_laid_out_at_its_final_width(data) {
        const bubble = createTemporaryObject(recorded_bubble, test_case,
                                             { index: 0, model: row(data.text, data.extra), conversation_width: 740 })
        verify(bubble !== null)
        const text = bubble.named(bubble, "message_text")
        compare(text.text, data.text)
        if (data.width > 0)
            compare(text.width, data.width)
        if (data.width > 0)
            verify(bubble.layouts.length > 0)
        for (const width of bubble.layouts)
            compare(width, text.width)
    }

    function test_a_new_body_is_measured_before_it_is_laid_out() {
        const model = row("hi")
        const bubble = createTemporaryObject(recorded_bubble, test_case,
                                             { index: 0, model: model, conversation_width: 740 })
        const text = bubble.named(bubble, "message_text")
        bubble.layouts = []
        bubble.model = row("w".repeat(3000))
        compare(text.width, 536)
        for (const width of bubble.layouts)
            compare(width, 536)
    }
}
