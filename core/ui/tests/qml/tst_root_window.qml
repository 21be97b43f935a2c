import QtQuick
import QtTest
import Talvex
import TalvexTesting

// The root window: screen slots, content area, title strip, resize zones, notification count.
TestCase {
    id: test_case
    name: "RootWindow"
    when: windowShown

    Component {
        id: window_component
        AppWindow { visible: true }
    }

    property var win: null

    function init() {
        App.reset()
        win = createTemporaryObject(window_component, test_case)
        verify(win !== null)
        tryVerify(() => win.active || win.visible)
    }

    function find(name) {
        return findChild(win.contentItem, name)
    }

    function slot(n) {
        return find("screen_slot_" + n)
    }

    // The slots follow their conditions at the next turn of the event loop.
    function settle() {
        wait(0)
        wait(0)
    }

    function test_fresh_window() {
        compare(win.title, "Talvex")
        compare(win.width, 920)
        compare(win.height, 720)
        compare(win.minimumWidth, 720)
        compare(win.minimumHeight, 480)
        compare(Qt.colorEqual(win.color, "#f3f1ea"), true)
        verify(win.flags & Qt.FramelessWindowHint)
        compare(App.screen, 0)
        verify(slot(0).item !== null)
    }

    function test_screen_switch_data() {
        return [-1, 0, 1, 2, 3, 4, 5, 6].map(v => ({ tag: "screen " + v, screen: v }))
    }

    function test_screen_switch(data) {
        App.screen = data.screen
        settle()
        // The main screen is built over frames.
        if (data.screen === 5)
            tryVerify(() => slot(5).item !== null && slot(0).item === null)
        for (let n = 0; n <= 5; ++n) {
            compare(slot(n).item !== null, n === data.screen, "slot " + n)
            if (n === data.screen) {
                compare(slot(n).item.width, App.content_width)
                compare(slot(n).item.height, App.content_height)
            }
        }
        // The layers above the screens work whatever the screen is.
        App.toast_text = "Copied"
        verify(find("toast").visible)
    }

    function test_same_screen_keeps_its_instance() {
        App.screen = 4
        settle()
        const first = slot(4).item
        verify(first !== null)
        App.screen = 4
        settle()
        compare(slot(4).item, first)

        // A change and its undoing within one turn leave the instance alone.
        App.screen = 5
        App.screen = 4
        settle()
        compare(slot(4).item, first)
        compare(slot(5).item, null)

        // Leaving and coming back makes a fresh one.
        App.screen = 5
        settle()
        tryVerify(() => slot(5).item !== null && slot(4).item === null)
        App.screen = 4
        settle()
        verify(slot(4).item !== null)
        verify(slot(4).item !== first)
    }

    // The screen shown before the main screen stays, the same instance, until the main screen
    // is built and drawn; going back before that makes a fresh one, as going back later does.
    function test_main_screen_built_behind_the_screen_before() {
        App.screen = 4
        settle()
        let unlock = slot(4).item
        verify(unlock !== null)
        App.screen = 5
        settle()
        compare(slot(4).item, unlock)
        compare(slot(5).item, null)
        compare(slot(5).visible, false)
        verify(slot(4).visible)
        App.screen = 4
        settle()
        verify(slot(4).item !== null)
        verify(slot(4).item !== unlock)
        compare(slot(5).active, false)
        unlock = slot(4).item

        // The built screen's first frame makes it unseen; the next one draws it over the held
        // screen, which goes after that.
        let unseen_frames = 0
        let covering_frames = 0
        const counter = frame_counter.createObject(win.contentItem, { on_frame: () => {
            if (slot(5).item === null || !slot(5).visible || slot(4).item !== unlock)
                return
            if (slot(5).opacity === 0)
                ++unseen_frames
            else
                ++covering_frames
        } })
        App.screen = 5
        settle()
        tryVerify(() => slot(5).item !== null && slot(4).item === null)
        counter.destroy()
        verify(unseen_frames >= 1, "unseen frames " + unseen_frames)
        verify(covering_frames >= 1, "frames over the held screen " + covering_frames)
        verify(slot(5).visible)
        compare(slot(5).opacity, 1)
        compare(slot(5).item.width, App.content_width)
    }

    // Keys typed while the main screen is built reach no field and leave no passphrase behind:
    // neither those of the turn in which the controller hands over nor later ones.
    function test_keys_while_the_main_screen_is_built() {
        App.screen = 4
        settle()
        tryVerify(() => win.active)
        const unlock = slot(4).item
        const field = findChild(unlock, "passphrase_field")
        field.forceActiveFocus()
        keyClick(Qt.Key_A)
        compare(App.passphrase_input, "a")

        // The controller empties the passphrase and asks for the main screen.
        App.passphrase_input = ""
        App.screen = 5
        keyClick(Qt.Key_B)
        settle()
        compare(slot(4).item, unlock, "still held")
        verify(!field.activeFocus, "the held field has no focus")
        keyClick(Qt.Key_C)
        field.forceActiveFocus()
        keyClick(Qt.Key_D)
        compare(App.passphrase_input, "")
        compare(field.text, "")
        tryVerify(() => slot(5).item !== null && slot(4).item === null)
        compare(App.passphrase_input, "")
    }

    // Calls `on_frame` once per frame, as the frame starts.
    Component {
        id: frame_counter
        FrameAnimation {
            property var on_frame
            running: true
            onTriggered: on_frame()
        }
    }

    function test_content_area_data() {
        return [
            { tag: "no strip", custom: false, top: 0 },
            { tag: "own strip", custom: true, top: 36 },
        ]
    }

    function test_content_area(data) {
        App.custom_title_bar = data.custom
        const area = find("content_area")
        compare(area.x, 0)
        compare(area.y, data.top)
        compare(App.content_width, win.width)
        compare(App.content_height, win.height - data.top)
        compare(find("title_strip").visible, data.custom)
        win.width = 1000
        win.height = 600
        tryCompare(App, "content_width", 1000)
        tryCompare(App, "content_height", 600 - data.top)
    }

    function test_resize_zones_present_data() {
        return [
            { tag: "no strip", custom: false, maximized: false, present: false },
            { tag: "no strip, maximized", custom: false, maximized: true, present: false },
            { tag: "strip", custom: true, maximized: false, present: true },
            { tag: "strip, maximized", custom: true, maximized: true, present: false },
        ]
    }

    function test_resize_zones_present(data) {
        App.custom_title_bar = data.custom
        App.window_maximized = data.maximized
        settle()
        compare(find("resize_handles") !== null, data.present)
        compare(find("resize_slot").item !== null, data.present)
    }

    function test_maximize_and_restore_through_the_strip() {
        App.custom_title_bar = true
        settle()
        verify(find("resize_handles") !== null)
        // The controller reports the new state; here the test plays that part.
        mouseClick(find("maximize_button"))
        compare(App.call_count("toggle_maximize"), 1)
        App.window_maximized = true
        settle()
        compare(find("resize_handles"), null)
        mouseClick(find("maximize_button"))
        App.window_maximized = false
        settle()
        verify(find("resize_handles") !== null)
    }

    function test_resize_zone_geometry_and_edges_data() {
        const W = 920, H = 720
        return [
            { tag: "top", name: "resize_top", edge: 0, x: 9, y: 0, w: W - 18, h: 5 },
            { tag: "bottom", name: "resize_bottom", edge: 1, x: 9, y: H - 5, w: W - 18, h: 5 },
            { tag: "right", name: "resize_right", edge: 2, x: W - 5, y: 9, w: 5, h: H - 18 },
            { tag: "left", name: "resize_left", edge: 3, x: 0, y: 9, w: 5, h: H - 18 },
            { tag: "top-right", name: "resize_top_right", edge: 4, x: W - 9, y: 0, w: 9, h: 9 },
            { tag: "top-left", name: "resize_top_left", edge: 5, x: 0, y: 0, w: 9, h: 9 },
            { tag: "bottom-right", name: "resize_bottom_right", edge: 6, x: W - 9, y: H - 9, w: 9, h: 9 },
            { tag: "bottom-left", name: "resize_bottom_left", edge: 7, x: 0, y: H - 9, w: 9, h: 9 },
        ]
    }

    function test_resize_zone_geometry_and_edges(data) {
        App.custom_title_bar = true
        settle()
        const zone = find(data.name)
        verify(zone !== null)
        compare(zone.x, data.x)
        compare(zone.y, data.y)
        compare(zone.width, data.w)
        compare(zone.height, data.h)

        mousePress(zone, zone.width / 2, zone.height / 2, Qt.RightButton)
        mouseRelease(zone, zone.width / 2, zone.height / 2, Qt.RightButton)
        compare(App.call_count("start_window_resize"), 0, "a right press does nothing")

        mousePress(zone, zone.width / 2, zone.height / 2)
        mouseRelease(zone, zone.width / 2, zone.height / 2)
        compare(App.call_count("start_window_resize"), 1)
        compare(App.last_args("start_window_resize"), [data.edge])
        compare(App.call_count("start_window_drag"), 0)
    }

    function test_strip_buttons_data() {
        return [
            { tag: "minimize", name: "minimize_button", callback: "minimize_window", x: 920 - 138 },
            { tag: "maximize", name: "maximize_button", callback: "toggle_maximize", x: 920 - 92 },
            { tag: "close", name: "close_button", callback: "close_window", x: 920 - 46 },
        ]
    }

    function test_strip_buttons(data) {
        App.custom_title_bar = true
        settle()
        const button = find(data.name)
        compare(button.mapToItem(null, 0, 0).x, data.x)
        compare(button.width, 46)
        compare(button.height, 36)
        // Below the top resize zone: a click in the button's lower half.
        mouseClick(button, 23, 24)
        compare(App.call_count(data.callback), 1)
        compare(App.call_count("start_window_drag"), 0, "the buttons lie above the drag area")
    }

    function test_drag_area_and_its_top_edge() {
        App.custom_title_bar = true
        settle()
        const strip = find("title_strip")
        mousePress(strip, 400, 20)
        mouseRelease(strip, 400, 20)
        compare(App.call_count("start_window_drag"), 1)
        mousePress(strip, 400, 20, Qt.RightButton)
        mouseRelease(strip, 400, 20, Qt.RightButton)
        compare(App.call_count("start_window_drag"), 1)
        // The top 5 px belong to the resize zone.
        mousePress(strip, 400, 2)
        mouseRelease(strip, 400, 2)
        compare(App.call_count("start_window_drag"), 1)
        compare(App.last_args("start_window_resize"), [0])
        // The close button's top-right corner too.
        mousePress(strip, 918, 2)
        mouseRelease(strip, 918, 2)
        compare(App.last_args("start_window_resize"), [4])
        compare(App.call_count("close_window"), 0)
    }

    function test_strip_hover() {
        App.custom_title_bar = true
        settle()
        const minimize = find("minimize_button")
        const close = find("close_button")
        const minimize_fill = findChild(minimize, "hover_fill")
        const close_fill = findChild(close, "hover_fill")
        mouseMove(minimize, 23, 20)
        verify(Qt.colorEqual(minimize_fill.color, "#eeebe1"))
        verify(Qt.colorEqual(close_fill.color, "#00000000"))
        mouseMove(close, 23, 20)
        verify(Qt.colorEqual(minimize_fill.color, "#00000000"))
        verify(Qt.colorEqual(close_fill.color, "#c2503c"))
        verify(close.hovered)
    }

    function test_notification_count_data() {
        return [
            { tag: "nothing", unread: 0, requests: 0, status: "", state: 0, ready: false, snoozed: false, reminder: false, count: 0 },
            { tag: "unread and requests", unread: 3, requests: 2, status: "", state: 0, ready: false, snoozed: false, reminder: false, count: 5 },
            { tag: "seven, two, reminder", unread: 7, requests: 2, status: "", state: 0, ready: false, snoozed: false, reminder: true, count: 10 },
            { tag: "problem line hides the others", unread: 0, requests: 0, status: "broken", state: 2, ready: true, snoozed: false, reminder: false, count: 1 },
            { tag: "problem while downloading", unread: 0, requests: 0, status: "broken", state: 1, ready: false, snoozed: false, reminder: false, count: 1 },
            { tag: "downloading with ready", unread: 0, requests: 0, status: "", state: 1, ready: true, snoozed: false, reminder: false, count: 1 },
            { tag: "ready state only", unread: 0, requests: 0, status: "", state: 2, ready: false, snoozed: false, reminder: false, count: 1 },
            { tag: "ready flag only", unread: 0, requests: 0, status: "", state: 0, ready: true, snoozed: false, reminder: false, count: 1 },
            { tag: "ready but snoozed", unread: 0, requests: 0, status: "", state: 2, ready: true, snoozed: true, reminder: false, count: 0 },
            { tag: "blocked", unread: 0, requests: 0, status: "", state: 3, ready: false, snoozed: false, reminder: false, count: 0 },
            { tag: "blocked with ready", unread: 0, requests: 0, status: "", state: 3, ready: true, snoozed: false, reminder: false, count: 1 },
            { tag: "everything", unread: 4, requests: 1, status: "", state: 1, ready: false, snoozed: false, reminder: true, count: 7 },
            { tag: "disk almost full", unread: 0, requests: 0, status: "", state: 0, ready: false, snoozed: false, reminder: false, room_low: true, count: 1 },
            { tag: "writes failing", unread: 2, requests: 0, status: "", state: 0, ready: false, snoozed: false, reminder: false, writes_failing: true, count: 3 },
            { tag: "writes failing under the floor", unread: 0, requests: 0, status: "", state: 0, ready: false, snoozed: false, reminder: false, room_low: true, writes_failing: true, count: 1 },
        ]
    }

    function test_notification_count(data) {
        App.unread_total = data.unread
        App.update_status = data.status
        App.update_state = data.state
        App.update_ready = data.ready
        App.update_snoozed = data.snoozed
        App.backup_reminder = data.reminder
        App.room_low = data.room_low === true
        App.writes_failing = data.writes_failing === true
        const rows = []
        for (let i = 0; i < data.requests; ++i)
            rows.push({ endpoint_id: "peer" + i, claimed_name: "Peer " + i })
        App.fill_model("contact_requests", rows)
        compare(App.contact_requests.count, data.requests)
        compare(App.notification_count, data.count)
    }
}
