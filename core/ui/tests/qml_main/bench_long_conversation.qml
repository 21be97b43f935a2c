import QtQuick
import QtTest
import Talvex
import Talvex.main
import TalvexTesting

// Benchmark, not a test: opens a conversation of 10,000 messages and scrolls through it,
// printing the time to open it and the time per frame while scrolling; and opens one message
// of the largest body a frame can carry, in eleven shapes, or of 2,000 characters full of
// emoji, in four, beside a short one; and the resident set after each. Run it offscreen with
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
        console.log("resident set after scrolling: " + Memory.resident_mib().toFixed(1) + " MiB")
    }

    // Opening one message, timed in two parts: from filling the model until its row is created
    // and laid out at the list's end, and the frame that draws it. The median of a few runs, in
    // processor time (the machine may be shared) and in wall time.
    function open_one(screen, text) {
        const list = findChild(screen, "message_list")
        const runs = { layout_cpu: [], frame_cpu: [], layout_wall: [], frame_wall: [] }
        for (let run = 0; run < 5; ++run) {
            App.fill_model("chat_messages", [])
            waitForRendering(screen)
            const start = [Clock.cpu_ms(), Date.now()]
            App.fill_model("chat_messages", [{ sender: "", id: "1", msg_id: "1", received_label: "",
                                               text: text, time_label: "12:34", late: false,
                                               delivered: true, is_self: false, first_unread: false }])
            App.scroll_to_end_tick = App.scroll_to_end_tick + 1
            list.forceLayout()
            const laid_out = [Clock.cpu_ms(), Date.now()]
            marker.color = Qt.colorEqual(marker.color, "#000000") ? "#ffffff" : "#000000"
            waitForRendering(screen)
            const drawn = [Clock.cpu_ms(), Date.now()]
            compare(findChild(list, "message_row_0").item.text, text)
            runs.layout_cpu.push(laid_out[0] - start[0])
            runs.frame_cpu.push(drawn[0] - laid_out[0])
            runs.layout_wall.push(laid_out[1] - start[1])
            runs.frame_wall.push(drawn[1] - laid_out[1])
            tryCompare(screen, "scroll_to_end_pending", false, 30000)
        }
        const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)]
        const part = (kind) => {
            const layout = median(runs["layout_" + kind])
            const frame = median(runs["frame_" + kind])
            return (layout + frame).toFixed(0) + " ms (lay out " + layout.toFixed(0) + " + frame "
                + frame.toFixed(0) + ")"
        }
        return "cpu " + part("cpu") + ", wall " + part("wall")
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
        // The piece repeated up to the size in UTF-8, as the body would travel.
        const utf8_length = (text) => {
            let bytes = 0
            for (const c of text) {
                const code = c.codePointAt(0)
                bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4
            }
            return bytes
        }
        const fill = (piece) => piece.repeat(Math.floor(size / utf8_length(piece)))
        const fit = (piece) => piece.repeat(Math.floor(2000 / piece.length))
        const shapes = [
            ["short body (anchor)", "see you tomorrow"],
            ["one word of " + size + " bytes", "w".repeat(size)],
            ["words, " + size + " bytes", fill("word ")],
            ["prose in paragraphs, " + size + " bytes", fill("Send the notes before the meeting, "
                + "and keep a copy for the ones who could not come. ".repeat(6) + "\n\n")],
            ["short lines, " + size + " bytes", fill("line\n")],
            ["lines of one 2,000-byte word", fill("x".repeat(1999) + "\n")],
            ["words of 1,500 bytes", fill("y".repeat(1499) + " ")],
            ["mixed scripts, " + size + " bytes", fill("Hello мир 漢字かな مرحبا ")],
            ["CJK without spaces, " + size + " bytes", fill("漢字かなカナ")],
            ["emoji, " + size + " bytes", fill("😀👍🏽🎉")],
            ["words and emoji, " + size + " bytes", fill("ok 😀 see you 🎉 ")],
            ["right to left and emoji, " + size + " bytes", fill("مرحبا 🎉 بالعالم 😀 ")],
            // Bodies short enough to be laid out whole, in characters as the bubble counts them.
            ["emoji, 2,000 characters", fit("😀👍🏽🎉")],
            ["words and emoji, 2,000 characters", fit("ok 😀 see you 🎉 ")],
            ["lines of emoji, 2,000 characters", fit("😀🎉👍🏽 ok\n")],
            ["right to left and emoji, 2,000 characters", fit("مرحبا 🎉 بالعالم 😀 ")],
        ]
        for (const [label, text] of shapes)
            console.log("open " + label + ": " + open_one(screen, text))
        console.log("resident set after the large bodies: " + Memory.resident_mib().toFixed(1) + " MiB")
    }
}
