import QtQuick
import QtTest
import Talvex

// The composer: the draft's two-way link, Return and Shift+Return, the send button's states
// and its right-button press.
MainFixture {
    name: "Composer"

    function open_chat() {
        make({ selected: 0, contacts: [contact("Ann")] })
        const input = find("composer_input")
        input.forceActiveFocus()
        verify(input.activeFocus)
        return input
    }

    function test_typing_writes_the_draft() {
        const input = open_chat()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_I)
        compare(App.draft_text, "hi")
        compare(App.calls(), [])
        // The controller clearing the draft clears the field.
        App.draft_text = ""
        compare(input.text, "")
    }

    function test_return_sends_and_shift_return_adds_a_line() {
        const input = open_chat()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        keyClick(Qt.Key_B)
        compare(App.draft_text, "a\nb")
        compare(App.calls(), [])
        keyClick(Qt.Key_Return)
        compare(App.calls(), [{ name: "send_message", args: [false] }])
        // Nothing inserted by the sending Return.
        compare(App.draft_text, "a\nb")
        keyClick(Qt.Key_Enter)
        compare(App.call_count("send_message"), 2)
        // Ctrl does not matter.
        keyClick(Qt.Key_Return, Qt.ControlModifier)
        compare(App.call_count("send_message"), 3)
    }

    function test_return_sends_even_with_an_empty_draft() {
        open_chat()
        keyClick(Qt.Key_Return)
        compare(App.calls(), [{ name: "send_message", args: [false] }])
        compare(find("send_touch").enabled, false)
    }

    function test_send_button_states_data() {
        return [
            { tag: "no conversation", selected: -1, draft: "hello", enabled: false },
            { tag: "empty draft", selected: 0, draft: "", enabled: false },
            { tag: "spaces", selected: 0, draft: "   ", enabled: true },
            { tag: "newline", selected: 0, draft: "\n", enabled: true },
            { tag: "text", selected: 0, draft: "hello", enabled: true },
        ]
    }

    function test_send_button_states(data) {
        make({ selected: data.selected, contacts: [contact("Ann")], setup: () => { App.draft_text = data.draft } })
        const touch = find("send_touch")
        compare(touch.enabled, data.enabled)
        tryVerify(() => Qt.colorEqual(find("send_button").color, data.enabled ? "#c2613f" : "#00000000"))
        verify(Qt.colorEqual(find("send_icon").color, data.enabled ? "#ffffff" : "#a7a296"))
        mouseClick(touch)
        mousePress(touch, 10, 12, Qt.RightButton)
        mouseRelease(touch, 10, 12, Qt.RightButton)
        if (!data.enabled) {
            compare(App.calls(), [])
            compare(App.send_menu_open, false)
            return
        }
        compare(App.calls(), [{ name: "send_message", args: [false] }])
        const at = touch.mapToItem(null, 10, 12)
        compare(App.send_menu_open, true)
        settle()
        compare(find("overlay_SendOptionsMenu").held, true)
        fuzzyCompare(App.send_menu_x, at.x, 1)
        fuzzyCompare(App.send_menu_y, at.y, 1)
    }

    function test_send_button_hover_and_press_colours() {
        make({ selected: 0, contacts: [contact("Ann")], setup: () => { App.draft_text = "x" } })
        const touch = find("send_touch")
        const button = find("send_button")
        mouseMove(touch, 16, 16)
        tryVerify(() => Qt.colorEqual(button.color, "#ae5235"))
        mousePress(touch, 16, 16)
        tryVerify(() => Qt.colorEqual(button.color, "#97492f"))
        mouseRelease(touch, 16, 16)
    }

    function test_send_button_position_follows_the_box() {
        make({ selected: 0, contacts: [contact("Ann")] })
        const before = screen.send_button_position
        App.draft_text = "1\n2\n3\n4\n5"
        const after = screen.send_button_position
        compare(after.x, before.x)
        compare(after, find("send_touch").mapToItem(null, 0, 0))
        App.content_width = 900
        compare(screen.send_button_position, find("send_touch").mapToItem(null, 0, 0))
    }

    function test_field_width_is_not_clamped() {
        make({ width: 100, mobile: true, selected: 0, contacts: [contact("Ann")] })
        compare(find("composer_scroll").width, 8)
    }
}
