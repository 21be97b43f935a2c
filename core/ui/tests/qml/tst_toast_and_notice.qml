import QtQuick
import QtTest
import Talvex
import TalvexTesting

// The toast and the in-app message notice: visibility, size, place, timers and the click.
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
        tryCompare(toast, "opacity", 1, 1000)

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
        tryCompare(find("toast"), "opacity", 1, 1000)
    }

    function test_toast_markup_stays_text() {
        App.toast_text = "<b>bold</b>"
        const label = find("toast_text")
        compare(label.text, "<b>bold</b>")
        compare(label.textFormat, Text.PlainText)
    }

    function test_toast_cleared_1600_ms_after_it_appeared() {
        const started = Date.now()
        App.toast_text = "Copied"
        wait(800)
        // A second text replaces the first but does not restart the timer.
        App.toast_text = "Clipboard busy — try again"
        compare(App.toast_text, "Clipboard busy — try again")
        tryCompare(App, "toast_text", "", 3000)
        const elapsed = Date.now() - started
        verify(elapsed >= 1550, "cleared after " + elapsed + " ms")
        verify(elapsed < 2350, "the second text restarted the timer: " + elapsed + " ms")
        compare(App.call_count("clear_toast"), 1)
    }

    function test_toast_emptied_early_stops_the_timer() {
        App.toast_text = "Copied"
        wait(1000)
        App.toast_text = ""
        const restarted = Date.now()
        App.toast_text = "Copied"
        wait(1000)
        compare(App.toast_text, "Copied", "a fresh 1600 ms started")
        tryCompare(App, "toast_text", "", 3000)
        verify(Date.now() - restarted >= 1550)
        compare(App.call_count("clear_toast"), 1)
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
        tryCompare(notice, "opacity", 1, 1000)
    }

    function test_notice_with_empty_name_still_shows() {
        App.message_banner_peer = "bb"
        verify(find("message_notice").visible)
        compare(find("notice_name").text, "")
    }

    function test_notice_cleared_4500_ms_after_it_appeared() {
        const started = Date.now()
        App.message_banner_peer = "aa"
        App.message_banner_name = "Ann"
        App.message_banner_preview = "first"
        wait(2000)
        App.message_banner_peer = "bb"
        App.message_banner_name = "Bob"
        App.message_banner_preview = "second"
        wait(1500)
        compare(App.message_banner_name, "Bob")
        tryCompare(App, "message_banner_peer", "", 5000)
        const elapsed = Date.now() - started
        verify(elapsed >= 4450, "cleared after " + elapsed + " ms")
        verify(elapsed < 6000, "the newer message restarted the timer: " + elapsed + " ms")
        compare(App.message_banner_name, "")
        compare(App.message_banner_preview, "")
        compare(App.call_count("clear_message_notice"), 1)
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
