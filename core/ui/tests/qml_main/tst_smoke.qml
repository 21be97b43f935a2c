import QtQuick
import QtTest
import Talvex

TestCase {
    id: test_case
    name: "Smoke"
    when: windowShown
    width: 1000
    height: 700

    Component { id: screen_component; MainScreen {} }

    function test_load() {
        App.reset()
        App.content_width = 1000
        App.content_height = 700
        App.fill_model("contacts", [{name: "Ann", unread: 2, initial: "A", last_message: "hi", online: true}])
        App.fill_model("chat_messages", [{text: "hello", time_label: "12:34", is_self: true}])
        App.selected_contact = 0
        App.add_friend_open = true
        const s = createTemporaryObject(screen_component, test_case)
        verify(s)
        wait(50)
        compare(s.sidebar_width, 260)
    }
}
