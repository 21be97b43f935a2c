import QtQuick
import QtTest
import Talvex

// Pictures of the message menu, the delete dialog and the send menu over the main screen with
// demonstration data. Not a test: run it under Xvfb from the folder that is to receive the
// pictures (see docs/screenshots/README.md).
TestCase {
    id: shots
    name: "MessageShots"
    when: windowShown

    Component {
        id: window_component
        AppWindow { visible: true }
    }

    function fill_demo() {
        App.reset()
        App.custom_title_bar = true
        App.own_nickname = "Robin"
        App.own_initial = "R"
        App.fill_model("contacts", [
            { endpoint_id: "11112222333344445555666677778888999900001111222233334444555566a0", initial: "A",
              last_message: "see you tomorrow", name: "Alice", username: "alice", color_index: 0,
              unread: 0, muted: false, online: true }])
        App.fill_model("chat_messages", [
            { sender: "Alice", id: "1", msg_id: "11", received_label: "", text: "hey, are you around?",
              time_label: "12:34", late: false, delivered: true, is_self: false, first_unread: false },
            { sender: "Robin", id: "2", msg_id: "12", received_label: "", text: "yep \u2014 what's up",
              time_label: "12:35", late: false, delivered: true, is_self: true, first_unread: false },
        ])
        App.selected_contact = 0
        App.chat_open = true
        App.draft_text = "see you at 5"
        App.screen = 5
    }

    function shoot(win, file) {
        wait(400)
        waitForRendering(win.contentItem)
        const image = grabImage(win.contentItem)
        image.save(file)
        console.log("wrote " + file + " (" + image.width + "x" + image.height + ")")
    }

    function hover(win, item) {
        const at = item.mapToItem(win.contentItem, item.width / 2, item.height / 2)
        mouseMove(win.contentItem, at.x, at.y)
    }

    function test_pictures() {
        fill_demo()
        const win = createTemporaryObject(window_component, shots)
        tryVerify(() => win.visible)
        wait(200)

        const bubble = findChild(findChild(win.contentItem, "message_row_0"), "bubble_area")
        const at = bubble.mapToItem(win.contentItem, 30, 10)
        mousePress(win.contentItem, at.x, at.y, Qt.RightButton)
        mouseRelease(win.contentItem, at.x, at.y, Qt.RightButton)
        wait(100)
        const entry = findChild(win.contentItem, "delete_entry")
        if (entry)
            hover(win, entry)
        shoot(win, "message-menu.png")
        if (entry)
            mouseClick(win.contentItem, entry.mapToItem(win.contentItem, 90, 18).x,
                       entry.mapToItem(win.contentItem, 90, 18).y)
        wait(100)
        const everyone = findChild(win.contentItem, "delete_for_everyone_button")
        if (everyone)
            hover(win, everyone)
        shoot(win, "delete-message.png")
        App.delete_message_open = false

        App.delete_target_msg_id = "0"
        App.delete_message_open = true
        mouseMove(win.contentItem, 5, 50)
        shoot(win, "delete-message-local.png")
        App.delete_message_open = false

        const send = findChild(win.contentItem, "send_touch")
        const s = send.mapToItem(win.contentItem, 16, 16)
        mousePress(win.contentItem, s.x, s.y, Qt.RightButton)
        mouseRelease(win.contentItem, s.x, s.y, Qt.RightButton)
        wait(100)
        const silent = findChild(win.contentItem, "silent_send_entry")
        if (silent)
            hover(win, silent)
        shoot(win, "send-options-menu.png")
        App.send_menu_open = false
    }
}
