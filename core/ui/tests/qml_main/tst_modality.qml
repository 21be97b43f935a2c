import QtQuick
import QtTest
import Talvex

// While a dialog, menu or panel is open nothing behind it reacts: its backdrop takes every
// mouse button and the wheel; and Tab and Shift+Tab stay inside it.
MainFixture {
    id: fixture
    name: "Modality"

    readonly property var overlays: [
        ["AddFriendDialog", "add_friend_open", true],
        ["RenameFriendDialog", "rename_open", true],
        ["NicknameDialog", "nickname_open", true],
        ["UsernameDialog", "username_open", true],
        ["UsernameConflictDialog", "username_conflict_open", true],
        ["NotificationsPanel", "notifications_open", false],
        ["ProfileMenu", "profile_menu_open", false],
        ["ContactContextMenu", "contact_menu_open", false],
        ["ChatHeaderMenu", "chat_menu_open", false],
        ["MessageContextMenu", "message_menu_open", false],
        ["SendOptionsMenu", "send_menu_open", false],
        ["DeleteMessageDialog", "delete_message_open", true],
        ["ProfileDialog", "profile_dialog_open", true],
        ["ContactProfileDialog", "contact_profile_open", true],
        ["RemoveFriendDialog", "remove_friend_open", true],
        ["SignOutDialog", "sign_out_open", true],
    ]

    function open_screen(flag, more_setup) {
        const messages = []
        for (let i = 0; i < 60; ++i)
            messages.push(message("message " + i, { id: String(100 + i), msg_id: String(i) }))
        make({ selected: 0, contacts: [contact("Ann"), contact("Bob")], messages: messages,
               setup: () => {
                   App.delete_target_id = "100"
                   App.delete_target_msg_id = "0"
                   App.send_menu_x = 500
                   App.send_menu_y = 500
                   App.message_menu_x = 500
                   App.message_menu_y = 500
                   if (more_setup)
                       more_setup()
                   App[flag] = true
               } })
        App.scroll_to_end_tick = App.scroll_to_end_tick + 1
        tryCompare(screen, "scroll_to_end_pending", false)
        App.clear_calls()
    }

    function overlays_data() {
        return overlays.map(o => ({ tag: o[0], flag: o[1], dialog: o[2] }))
    }

    function test_backdrop_takes_every_button_data() { return overlays_data() }

    function test_backdrop_takes_every_button(data) {
        open_screen(data.flag)
        const list = find("message_list")
        const top = list.contentY
        const bubble = find("message_list").itemAtIndex(list.indexAt(100, list.contentY + list.height - 40))
        verify(bubble !== null)
        const row = find("contact_list").itemAtIndex(1)
        const targets = [bubble.mapToItem(fixture, 30, 10), row.mapToItem(fixture, 30, 10)]
        for (const at of targets) {
            for (const button of [Qt.RightButton, Qt.MiddleButton, Qt.BackButton]) {
                mousePress(fixture, at.x, at.y, button)
                mouseRelease(fixture, at.x, at.y, button)
            }
            mouseWheel(fixture, at.x, at.y, 0, 360)
        }
        settle()
        // The message behind the dialog was not taken as the one to act on, no other menu
        // opened, and the list did not scroll.
        compare(App.delete_target_id, "100")
        compare(App.delete_target_msg_id, "0")
        for (const o of overlays)
            compare(App[o[1]], o[1] === data.flag, o[1])
        compare(list.contentY, top)
        compare(App.calls().map(c => c.name), [])
        compare(find("overlay_" + data.tag).item !== null, true)
    }

    function focus_inside(item) {
        for (let p = fixture.Window.activeFocusItem; p; p = p.parent) {
            if (p === item)
                return true
        }
        return false
    }

    // Every overlay holds the focus as a dialog does: Tab and Shift+Tab never leave it (the
    // panel with entries that take the focus, the menus with none), and Escape still closes.
    function test_tab_stays_in_the_overlay_data() {
        return overlays_data()
    }

    function test_tab_stays_in_the_overlay(data) {
        open_screen(data.flag, () => {
            if (data.flag === "notifications_open")
                App.fill_model("contact_requests", [{ endpoint_id: "id-x", claimed_name: "X" },
                                                    { endpoint_id: "id-y", claimed_name: "Y" }])
        })
        const overlay = find("overlay_" + data.tag).item
        verify(overlay !== null)
        verify(focus_inside(overlay))
        for (const key of [Qt.Key_Tab, Qt.Key_Backtab]) {
            const seen = new Set()
            for (let i = 0; i < 12; ++i) {
                keyClick(key, key === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
                verify(focus_inside(overlay), data.tag + " after " + (i + 1) + " presses")
                seen.add(fixture.Window.activeFocusItem)
            }
            // The panel's buttons take the focus in turn.
            if (data.flag === "notifications_open")
                verify(seen.size >= 4, "stops " + seen.size)
        }
        compare(App[data.flag], true)
        keyClick(Qt.Key_Escape)
        verify(!App[data.flag] || App.calls().length > 0, data.tag + " stays after Escape")
    }
}
