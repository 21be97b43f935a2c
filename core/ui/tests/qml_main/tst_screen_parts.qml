import QtQuick
import QtTest
import Talvex
import Talvex.main
import Talvex.notifications

// The parts made ahead of the main screen while a key is derived, and ahead of the
// notifications panel's first opening: each is made without a window, without a warning and
// without a call to the controller.
MainFixture {
    id: parts_test
    name: "ScreenParts"

    Component { id: screen_parts; MainScreenParts {} }
    Component { id: panel_parts; NotificationsPanelParts {} }

    function test_each_part_is_made_quietly_data() {
        return [{ tag: "main screen", parts: screen_parts }, { tag: "notifications panel", parts: panel_parts }]
    }

    function test_each_part_is_made_quietly(data) {
        failOnWarning(/.*/)
        App.reset()
        App.fill_model("contacts", [contact("Ann")])
        App.fill_model("unread_chats", [contact("Ann", { unread: 2 })])
        App.fill_model("contact_requests", [{ endpoint_id: "id-x", claimed_name: "X" }])
        App.backup_reminder = true
        App.tour_visible = true
        App.clear_calls()
        const holder = createTemporaryObject(data.parts, null)
        verify(holder.parts.length > 0)
        for (let i = 0; i < holder.parts.length; ++i) {
            const part = holder.parts[i].createObject(null)
            verify(part !== null, "part " + i + ": " + holder.parts[i].errorString())
            part.destroy()
            settle()
        }
        compare(call_names(), [])
    }

    // Made ahead, the panel makes none of the rows the root has: they would all fall into one turn.
    function test_the_panel_made_ahead_has_no_rows() {
        App.reset()
        const requests = []
        for (let i = 0; i < 20; ++i)
            requests.push({ endpoint_id: "id-" + i, claimed_name: "Stranger " + i })
        App.fill_model("contact_requests", requests)
        App.fill_model("unread_chats", [contact("Ann", { unread: 2 })])
        App.unread_total = 2
        const holder = createTemporaryObject(panel_parts, null)
        const last = holder.parts[holder.parts.length - 1]
        const panel = createTemporaryObject(last, parts_test)
        verify(panel.objectName === "notifications_panel")
        settle()
        compare(findChild(panel, "list_view").count, 0)
        compare(findChild(panel, "unread_list").count, 0)
        compare(findChild(panel, "contact_request_banner"), null)
        compare(findChild(panel, "unread_site").visible, false)
    }
}
