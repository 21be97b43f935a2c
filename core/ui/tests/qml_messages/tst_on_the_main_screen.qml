import QtQuick
import Talvex
import TalvexTesting
import "../qml_main"

// The message actions as the main screen hosts them: a right press on a message opens its
// menu at the pointer, "Delete" brings up the dialog above it, and the red row deletes for
// everyone; a right press on the send button opens the send menu with its corner at the
// pointer.
MainFixture {
    id: fixture
    name: "MessageActionsOnTheMainScreen"

    MessageTimeline { id: timeline }

    function hosted(name) {
        return find("overlay_" + name).item
    }

    function conversation(msg_id) {
        make({ selected: 0, contacts: [contact("Ann")],
               messages: [message("first"), message("delete me", { id: "41", msg_id: msg_id, is_self: true })] })
        timeline.clear()
    }

    function right_click(item, x, y) {
        mousePress(item, x, y, Qt.RightButton)
        mouseRelease(item, x, y, Qt.RightButton)
        settle()
    }

    function click(item) {
        mouseClick(item, item.width / 2, item.height / 2)
        settle()
    }

    function test_right_press_delete_for_everyone() {
        conversation("99")
        const bubble = findChild(findChild(screen, "message_row_1"), "bubble_area")
        const at = bubble.mapToItem(fixture, 10, 5)
        right_click(bubble, 10, 5)
        const menu = hosted("MessageContextMenu")
        verify(menu !== null)
        verify(menu.activeFocus)
        // An own message sits at the right: the panel keeps its 8 px margin there.
        const corner = findChild(menu, "panel").mapToItem(fixture, 0, 0)
        compare([Math.round(corner.x), Math.round(corner.y)],
                [Math.round(Math.min(at.x, App.content_width - 208)), Math.round(at.y)])

        click(findChild(menu, "delete_entry"))
        compare(hosted("MessageContextMenu"), null)
        const dialog = hosted("DeleteMessageDialog")
        verify(dialog !== null)
        verify(findChild(dialog, "key_scope").activeFocus)
        const everyone = findChild(dialog, "delete_for_everyone_site").item
        verify(everyone !== null)

        click(everyone)
        compare(timeline.entries(), ["set message_menu_open=true", "set message_menu_open=false",
                                     "set delete_message_open=true", "call delete_message(41,99,true)"])
        // The delete handler closes the dialog; here the test stands in for it.
        App.delete_message_open = false
        settle()
        compare(hosted("DeleteMessageDialog"), null)
    }

    function test_message_without_wire_id_offers_delete_for_me_only() {
        conversation("0")
        right_click(findChild(findChild(screen, "message_row_1"), "bubble_area"), 10, 5)
        click(findChild(hosted("MessageContextMenu"), "delete_entry"))
        const dialog = hosted("DeleteMessageDialog")
        compare(findChild(dialog, "delete_for_everyone_site").item, null)
        click(findChild(dialog, "delete_for_me_button"))
        compare(App.last_args("delete_message"), ["41", "0", false])
    }

    function test_dialog_above_the_menu_takes_the_pointer_first() {
        conversation("99")
        right_click(findChild(findChild(screen, "message_row_1"), "bubble_area"), 10, 5)
        App.delete_message_open = true
        settle()
        verify(hosted("MessageContextMenu") !== null)
        const dialog = hosted("DeleteMessageDialog")
        verify(dialog !== null)
        // A click on the dimmed area reaches the dialog, not the menu's backdrop under it.
        timeline.clear()
        mouseClick(fixture, 5, 5)
        compare(timeline.entries(), ["set delete_message_open=false"])
        compare(App.message_menu_open, true)
    }

    function test_copy_from_the_menu() {
        conversation("99")
        right_click(findChild(findChild(screen, "message_row_0"), "bubble_area"), 10, 5)
        click(findChild(hosted("MessageContextMenu"), "copy_entry"))
        compare(App.last_args("copy_message_text"), ["first"])
        compare(hosted("MessageContextMenu"), null)
    }

    function test_send_menu_from_the_send_button() {
        make({ selected: 0, contacts: [contact("Ann")], setup: () => { App.draft_text = "psst" } })
        timeline.clear()
        const touch = find("send_touch")
        const at = touch.mapToItem(fixture, 10, 12)
        right_click(touch, 10, 12)
        const menu = hosted("SendOptionsMenu")
        verify(menu !== null)
        verify(menu.activeFocus)
        const panel = findChild(menu, "panel")
        const corner = panel.mapToItem(fixture, panel.width, panel.height)
        // The send button sits at the bottom right: the panel keeps its 8 px margins there.
        const expected_x = Math.min(at.x, App.content_width - 8)
        const expected_y = Math.min(at.y, App.content_height - 8)
        compare([Math.round(corner.x), Math.round(corner.y)], [Math.round(expected_x), Math.round(expected_y)])
        click(findChild(menu, "silent_send_entry"))
        compare(timeline.entries(), ["set send_menu_open=true", "set send_menu_open=false", "call send_message(true)"])
        compare(hosted("SendOptionsMenu"), null)
    }
}
