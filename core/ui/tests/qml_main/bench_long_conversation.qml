import QtQuick
import QtTest
import Talvex
import Talvex.main

// Benchmark, not a test: opens a conversation of 10,000 messages and scrolls through it,
// printing the time to open it and the time per frame while scrolling; and opens one message
// of the largest body a frame can carry, in three shapes, beside a short one. Run it offscreen with
// the software renderer (see core/ui/README.md).
TestCase {
    id: bench
    name: "LongConversation"
    when: windowShown
    width: 1000
    height: 700
    visible: true

    Component { id: screen_component; MainScreen {} }

    Rectangle { id: marker; z: 1; width: 1; height: 1 }

    readonly property int message_count: 10000
    readonly property int scroll_steps: 200

    function rows() {
        const words = ["hello", "there", "about", "the", "build", "tomorrow", "meeting", "later",
                       "ok", "thanks", "really", "nice", "bubble", "alignment", "wrap"]
        const out = []
        for (let i = 0; i < message_count; ++i) {
            let text = ""
            const length = 2 + (i * 7) % 40
            for (let w = 0; w < length; ++w)
                text += (w ? " " : "") + words[(i + w * 3) % words.length]
            out.push({ sender: "", id: String(i), msg_id: String(i), received_label: "13:00",
                       text: text, time_label: "12:34", late: i % 11 === 0, delivered: i % 5 !== 0,
                       is_self: i % 3 === 0, first_unread: i === message_count - 20 })
        }
        return out
    }

    function percentile(sorted, p) {
        return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]
    }

    function test_open_and_scroll() {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.fill_model("contacts", [{ name: "Ann", initial: "A", endpoint_id: "a" }])
        const screen = createTemporaryObject(screen_component, bench)
        const list = findChild(screen, "message_list")
        waitForRendering(screen)

        const data = rows()
        const opened = Date.now()
        App.fill_model("chat_messages", data)
        App.selected_contact = 0
        App.scroll_to_end_tick = App.scroll_to_end_tick + 1
        tryCompare(screen, "scroll_to_end_pending", false, 5000)
        waitForRendering(screen)
        const open_ms = Date.now() - opened
        compare(list.count, message_count)

        // The cost of a frame that only repaints, for comparison.
        const still = []
        for (let i = 0; i < 50; ++i) {
            const start = Date.now()
            marker.color = i % 2 ? "#000000" : "#ffffff"
            waitForRendering(screen)
            still.push(Date.now() - start)
        }

        const frames = []
        for (let i = 0; i < scroll_steps; ++i) {
            const start = Date.now()
            list.contentY = Math.max(list.originY, list.contentY - 173)
            waitForRendering(screen)
            frames.push(Date.now() - start)
        }
        let created = 0
        for (let i = 0; i < list.contentItem.children.length; ++i)
            if (String(list.contentItem.children[i].objectName).startsWith("message_row_"))
                ++created
        frames.sort((a, b) => a - b)
        const mean = frames.reduce((a, b) => a + b, 0) / frames.length
        console.log("repaint only: mean " + (still.reduce((a, b) => a + b, 0) / still.length).toFixed(1) + " ms")
        console.log("messages: " + message_count + ", rows instantiated: " + created)
        console.log("open: " + open_ms + " ms (fill, lay out the end, first frame)")
        console.log("scroll frames: " + frames.length + ", mean " + mean.toFixed(1) + " ms, median "
                    + percentile(frames, 0.5) + " ms, p95 " + percentile(frames, 0.95) + " ms, max "
                    + frames[frames.length - 1] + " ms")
    }

    // The time to fill the model with one message until its row is laid out and the list has
    // settled at its end, and the time of the next frame.
    function open_one(screen, text) {
        const start = Date.now()
        App.fill_model("chat_messages", [{ sender: "", id: "1", msg_id: "1", received_label: "",
                                           text: text, time_label: "12:34", late: false,
                                           delivered: true, is_self: false, first_unread: false }])
        App.scroll_to_end_tick = App.scroll_to_end_tick + 1
        tryCompare(screen, "scroll_to_end_pending", false, 30000)
        const opened = Date.now() - start
        const frame_start = Date.now()
        marker.color = Qt.colorEqual(marker.color, "#000000") ? "#ffffff" : "#000000"
        waitForRendering(screen)
        return opened + " ms, next frame " + (Date.now() - frame_start) + " ms"
    }

    function test_open_one_large_body() {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.fill_model("contacts", [{ name: "Ann", initial: "A", endpoint_id: "a" }])
        App.selected_contact = 0
        const screen = createTemporaryObject(screen_component, bench)
        waitForRendering(screen)
        const size = 65000
        const shapes = [
            ["short body (anchor)", "see you tomorrow"],
            ["one word of " + size + " bytes", "w".repeat(size)],
            ["words, " + size + " bytes", "word ".repeat(size / 5)],
            ["lines, " + size + " bytes", "line\n".repeat(size / 5)],
        ]
        for (const [label, text] of shapes)
            console.log("open " + label + ": " + open_one(screen, text))
    }
}
