import QtQuick
import QtTest
import Talvex
import Talvex.main

// The panel inside the real main screen: the flag brings it up at the screen's origin with
// the keyboard focus, and it goes with the flag; each opening builds a fresh one.
TestCase {
    id: fixture
    name: "NotificationsPanelOnTheMainScreen"
    when: windowShown
    width: 1000
    height: 700
    visible: true

    property var screen: null

    Component { id: screen_component; MainScreen {} }

    function settle() {
        wait(0)
        wait(0)
    }

    function panel() {
        const host = findChild(screen, "overlay_NotificationsPanel")
        verify(host !== null)
        return host.item
    }

    function test_flag_opens_and_closes_the_panel() {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.fill_model("contact_requests", [{ endpoint_id: "ab".repeat(32), claimed_name: "Ann" }])
        screen = createTemporaryObject(screen_component, fixture)
        verify(screen !== null)
        settle()
        failOnWarning(/.*/)
        compare(panel(), null)
        App.notifications_open = true
        settle()
        const first = panel()
        verify(first !== null)
        compare(first.objectName, "notifications_panel")
        compare([first.x, first.y, first.width, first.height], [0, 0, 1000, 700])
        verify(first.activeFocus)
        compare(findChild(first, "count_label").text, "1")
        // Escape closes it, and the main screen drops it.
        keyClick(Qt.Key_Escape)
        compare(App.notifications_open, false)
        settle()
        compare(panel(), null)
        App.notifications_open = true
        settle()
        verify(panel() !== null)
        verify(panel().activeFocus)
        const accept = findChild(findChild(panel(), "accept_button"), "label")
        const at = accept.mapToItem(fixture, accept.width / 2, accept.height / 2)
        App.clear_calls()
        mouseClick(fixture, at.x, at.y)
        compare(App.calls().map(c => c.name), ["accept_friend_request"])
        compare(App.last_args("accept_friend_request"), ["ab".repeat(32), "Ann"])
    }
}
