import QtQuick
import QtTest
import Talvex
import TalvexTesting
import "../qml_support"

// The toast and the in-app message notice: visibility, size, place, timers, pointer and the click.
TestCase {
    id: test_case
    name: "ToastAndNotice"
    when: windowShown

    Component {
        id: window_component
        AppWindow { visible: true }
    }

    property var win: null

    function init() {
        App.reset()
        win = createTemporaryObject(window_component, test_case)
        tryVerify(() => win.visible)
    }

    function find(name) {
        return findChild(win.contentItem, name)
    }

    Component {
        id: step_component
        StepTimer {}
    }

    function after(ms, then) {
        return createTemporaryObject(step_component, test_case, { interval: ms, then: then || null })
    }

    // Runs `attempt` until it returns true: it returns false when a tick came so late that its
    // steps fell out of order with the timer under test, and it showed nothing.
    function in_order(attempt) {
        for (let i = 0; i < 5; ++i) {
            App.toast_text = ""
            App.message_banner_peer = ""
            App.clear_calls()
            if (attempt())
                return
        }
        fail("no attempt ran its steps before the timer under test")
    }

    function test_toast_shape_and_place() {
        verify(find("toast") === null, "nothing is built before the first toast")
        App.toast_text = "Copied"
        const toast = find("toast")
        verify(toast.visible)
        compare(toast.opacity, 0)
        const label = find("toast_text")
        compare(label.text, "Copied")
        compare(label.textFormat, Text.PlainText)
        compare(toast.width, label.implicitWidth + 32)
        compare(toast.height, label.implicitHeight + 16)
        compare(toast.x, (win.width - toast.width) / 2)
        compare(toast.y, win.height - toast.height - 40)
        // Fades in over 160 ms.
        tryCompare(toast, "opacity", 1)

        // A longer text resizes the box at once.
        App.toast_text = "Clipboard busy — try again"
        compare(toast.width, label.implicitWidth + 32)
        verify(toast.width > 100)

        App.toast_text = ""
        verify(!toast.visible, "hidden at once, without a fade")
        tryVerify(() => find("toast") === null)

        // Each toast fades in anew.
        App.toast_text = "Copied"
        compare(find("toast").opacity, 0)
        tryCompare(find("toast"), "opacity", 1)
    }

    function test_toast_markup_stays_text() {
        App.toast_text = "<b>bold</b>"
        const label = find("toast_text")
        compare(label.text, "<b>bold</b>")
        compare(label.textFormat, Text.PlainText)
    }

    // Sentences of the length the window says a change is not saved in.
    readonly property string not_saved_renaming: "Not saved: renaming Alexandrovich; saving to the disk fails and no room is left to keep it meanwhile"
    readonly property string not_saved_removing: "Not saved: removing Alexandrovich; saving to the disk fails and no room is left to keep it meanwhile"

    function test_toast_stays_its_reading_time_data() {
        return [
            { tag: "a word", text: "Copied", ms: 1600 },
            { tag: "a few words", text: "Clipboard busy — try again", ms: 3080 },
            { tag: "a sentence of 100 characters", text: not_saved_renaming, ms: 9000 },
        ]
    }

    // Cleared once a slow reader has read it: never before 1600 ms, and a long sentence well
    // after the 1600 ms that every text once had.
    function test_toast_stays_its_reading_time(data) {
        compare(not_saved_renaming.length, 100)
        in_order(() => {
            let shown_late = false
            let gone_when_due = false
            after(data.ms - 50, () => { shown_late = App.toast_text === data.text })
            App.toast_text = data.text
            compare(find("toast").reading_ms, data.ms)
            const due = after(data.ms, () => { gone_when_due = App.toast_text === "" })
            tryVerify(() => due.fired, data.ms + 5000)
            verify(shown_late, "cleared before " + (data.ms - 50) + " ms")
            verify(gone_when_due, "still shown after " + data.ms + " ms")
            compare(App.call_count("clear_toast"), 1)
            return true
        })
    }

    function test_toast_replaced_counts_anew_data() {
        return [
            { tag: "by a longer text", first: "Copied", second: "Clipboard busy — try again", ms: 3080 },
            { tag: "by a shorter text", first: not_saved_renaming, second: "Copied", ms: 1600 },
            // No interval changes: the count starts again all the same.
            { tag: "by another of the same length", first: not_saved_renaming, second: not_saved_removing, ms: 9000 },
        ]
    }

    // Each text shown is given its own reading time, from the moment it replaced the last.
    function test_toast_replaced_counts_anew(data) {
        in_order(() => {
            let replaced = false
            let shown_late = false
            let gone_when_due = null
            App.toast_text = data.first
            const step = after(800, () => {
                replaced = App.toast_text === data.first
                if (!replaced)
                    return
                // Started before the text changes: of two due by one late tick, it goes first.
                after(data.ms - 50, () => { shown_late = App.toast_text === data.second })
                App.toast_text = data.second
                gone_when_due = after(data.ms, null)
            })
            tryVerify(() => step.fired, 5000)
            if (!replaced)
                return false
            tryVerify(() => gone_when_due.fired, data.ms + 5000)
            verify(shown_late, "the second text went before its reading time")
            compare(App.toast_text, "", "the second text stayed past its reading time")
            compare(App.call_count("clear_toast"), 1)
            return true
        })
    }

    // The pointer comes to rest on `item`. On this platform the first move into a window is
    // followed by a leave from where its cursor was; a pointer moved on is not.
    function point_at(item) {
        mouseMove(item, item.width / 2, item.height / 2)
        wait(0)
        mouseMove(item, item.width / 2 + 1, item.height / 2)
        verify(find("toast").pointed_at)
    }

    // While the pointer rests on it, it stays; let go, it is given its whole reading time again.
    function test_toast_stays_while_pointed_at() {
        in_order(() => {
            App.toast_text = "Copied"
            point_at(find("toast_box"))
            const held = after(2 * 1600, null)
            tryVerify(() => held.fired, 5000)
            verify(App.toast_text === "Copied", "cleared while pointed at")
            let shown_late = false
            after(1550, () => { shown_late = App.toast_text === "Copied" })
            mouseMove(win.contentItem, 1, 1)
            verify(!find("toast").pointed_at)
            const due = after(1600, null)
            tryVerify(() => due.fired, 5000)
            verify(shown_late, "cleared before its reading time once let go")
            compare(App.toast_text, "")
            compare(App.call_count("clear_toast"), 1)
            return true
        })
    }

    Component {
        id: below_component
        MouseArea { z: 1000; anchors.fill: parent }
    }

    // It only watches the pointer: a press on it reaches what lies below.
    function test_a_click_on_the_toast_goes_through() {
        // On top of the screen, below the layers over it.
        tryVerify(() => find("screen_slot_0").item !== null)
        const below = createTemporaryObject(below_component, find("screen_slot_0").item)
        const clicks = createTemporaryObject(signal_spy_component, test_case, { target: below, signalName: "clicked" })
        App.toast_text = "Copied"
        mouseClick(find("toast_box"))
        compare(clicks.count, 1)
        compare(App.toast_text, "Copied")
    }

    Component {
        id: signal_spy_component
        SignalSpy {}
    }

    function test_toast_emptied_early_stops_the_timer() {
        in_order(() => {
            let emptied = false
            let restarted = 0
            let kept = false
            App.toast_text = "Copied"
            after(1000, () => {
                emptied = App.toast_text === "Copied"
                App.toast_text = ""
                restarted = Date.now()
                // Started before the fresh toast's timer: it fires first even when a late tick
                // finds both due, while the first toast's timer, had it lived, was due earlier.
                after(1550, () => { kept = App.toast_text === "Copied" })
                App.toast_text = "Copied"
            })
            tryVerify(() => restarted > 0, 5000)
            if (!emptied)
                return false
            tryCompare(App, "toast_text", "", 5000)
            verify(kept, "a fresh 1600 ms started")
            verify(Date.now() - restarted >= 1550)
            compare(App.call_count("clear_toast"), 1)
            return true
        })
    }

    function test_notice_shape_and_place_data() {
        return [
            { tag: "wide window", width: 920, card: 360 },
            { tag: "minimum window", width: 720, card: 360 },
        ]
    }

    function test_notice_shape_and_place(data) {
        win.width = data.width
        verify(find("message_notice") === null, "nothing is built before the first notice")
        App.message_banner_name = "Ann"
        App.message_banner_preview = "see you at eight"
        verify(find("message_notice") === null, "only the peer shows the notice")
        App.message_banner_peer = "aa".repeat(32)
        const notice = find("message_notice")
        tryCompare(notice, "window_width", data.width)
        verify(notice.visible)
        compare(notice.opacity, 0)
        compare(notice.width, data.card)
        compare(notice.x, (data.width - data.card) / 2)
        compare(notice.y, 60)
        const name = find("notice_name")
        const preview = find("notice_preview")
        compare(name.text, "Ann")
        compare(preview.text, "see you at eight")
        compare(name.textFormat, Text.PlainText)
        compare(preview.textFormat, Text.PlainText)
        compare(name.font.pixelSize, 12)
        compare(name.font.weight, 700)
        compare(name.x, 12)
        compare(name.width, data.card - 24)
        compare(notice.height, 12 + name.implicitHeight + 2 + preview.implicitHeight + 12 + 24)
        tryCompare(notice, "opacity", 1)
    }

    function test_notice_with_empty_name_still_shows() {
        App.message_banner_peer = "bb"
        verify(find("message_notice").visible)
        compare(find("notice_name").text, "")
    }

    function test_notice_cleared_4500_ms_after_it_appeared() {
        in_order(() => {
            let shown_late = false
            let replaced = false
            let gone_when_due = false
            const started = Date.now()
            after(4450, () => { shown_late = App.message_banner_name === "Bob" })
            App.message_banner_peer = "aa"
            App.message_banner_name = "Ann"
            App.message_banner_preview = "first"
            // A newer message replaces it but does not restart the timer.
            after(2000, () => {
                replaced = App.message_banner_peer === "aa"
                if (!replaced)
                    return
                App.message_banner_peer = "bb"
                App.message_banner_name = "Bob"
                App.message_banner_preview = "second"
            })
            const due = after(4500, () => { gone_when_due = App.message_banner_peer === "" })
            tryVerify(() => due.fired, 10000)
            if (!replaced)
                return false
            verify(Date.now() - started >= 4450, "cleared after " + (Date.now() - started) + " ms")
            verify(shown_late, "cleared before 4450 ms")
            verify(gone_when_due, "the newer message restarted the timer")
            compare(App.message_banner_name, "")
            compare(App.message_banner_preview, "")
            compare(App.call_count("clear_message_notice"), 1)
            return true
        })
    }

    function test_click_on_notice_opens_that_chat() {
        App.message_banner_peer = "cc"
        App.message_banner_name = "Cleo"
        App.message_banner_preview = "hello"
        const notice = find("message_notice")
        compare(find("notice_area").cursorShape, Qt.PointingHandCursor)
        mouseClick(find("notice_card"))
        compare(App.call_count("select_chat"), 1)
        compare(App.last_args("select_chat"), ["cc"])
        compare(App.message_banner_peer, "")
        compare(App.message_banner_name, "")
        compare(App.message_banner_preview, "")
        verify(!notice.visible, "hidden at once")
        tryVerify(() => find("message_notice") === null)
    }
}
