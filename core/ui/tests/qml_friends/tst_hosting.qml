import QtQuick
import QtTest
import Talvex
import Talvex.main

// The dialogs and menus inside the main screen: each flag brings up the right one, focused,
// and a right-press on a contact row opens the row menu at the pointer.
TestCase {
    id: fixture
    name: "FriendOverlaysOnTheMainScreen"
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

    function make() {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.fill_model("contacts", ["Ann", "Bob", "Cleo"].map(n => ({
            endpoint_id: "id-" + n, name: n, initial: n.substring(0, 1), last_message: "",
            color_index: 0, unread: 0, muted: n === "Bob", online: false, username: "" })))
        App.selected_contact = 0
        screen = createTemporaryObject(screen_component, fixture)
        verify(screen !== null)
        settle()
        App.clear_calls()
    }

    function hosted(host_name) {
        const host = findChild(screen, host_name)
        verify(host !== null, host_name)
        return host.item
    }

    function test_flags_bring_up_their_components_data() {
        return [
            { tag: "add friend", flag: "add_friend_open", host: "overlay_AddFriendDialog", item: "add_friend_dialog" },
            { tag: "rename", flag: "rename_open", host: "overlay_RenameFriendDialog", item: "rename_friend_dialog" },
            { tag: "chat actions", flag: "contact_menu_open", host: "overlay_ContactContextMenu", item: "chat_actions_menu" },
            { tag: "contact row", flag: "chat_menu_open", host: "overlay_ChatHeaderMenu", item: "contact_row_menu" },
        ]
    }

    function test_flags_bring_up_their_components(data) {
        make()
        failOnWarning(/.*/)
        App[data.flag] = true
        settle()
        const item = hosted(data.host)
        verify(item !== null)
        compare(item.objectName, data.item)
        // The start-up step focused the outer key scope, so Escape works at once.
        const scope = findChild(item, "key_scope") || item
        verify(scope.activeFocus)
        App[data.flag] = false
        settle()
        compare(hosted(data.host), null)
    }

    function test_chat_actions_button_and_right_press_open_the_right_menus() {
        make()
        // A right-press on Bob's row leaves the snapshot and opens the row menu at the pointer.
        const bob = findChild(findChild(screen, "contact_row_1"), "row_area")
        verify(bob !== null)
        const at = bob.mapToItem(fixture, 60, 20)
        mousePress(fixture, at.x, at.y, Qt.RightButton)
        mouseRelease(fixture, at.x, at.y, Qt.RightButton)
        settle()
        const menu = hosted("overlay_ChatHeaderMenu")
        verify(menu !== null)
        compare(findChild(findChild(menu, "mute_entry"), "label").text, "Unmute")
        const card = findChild(menu, "panel")
        const corner = card.mapToItem(fixture, 0, 0)
        compare(Math.round(corner.x), Math.round(at.x))
        compare(Math.round(corner.y), Math.round(at.y))
        compare(hosted("overlay_ContactContextMenu"), null)
        // Profile from the row menu: the row's conversation first, then the profile flag.
        const entry = findChild(menu, "profile_entry")
        const e = entry.mapToItem(fixture, 90, 18)
        mouseClick(fixture, e.x, e.y)
        compare(App.calls().map(c => c.name), ["select_chat"])
        compare(App.last_args("select_chat"), ["id-Bob"])
        compare(App.chat_menu_open, false)
        compare(App.contact_profile_open, true)
        settle()
        compare(hosted("overlay_ChatHeaderMenu"), null)
    }
}
