import QtQuick
import QtTest
import Talvex

// The composer: the draft's two-way link, Return and Shift+Return, undo and redo, the send
// button's states and its right-button press.
MainFixture {
    id: fixture
    name: "Composer"

    TextEdit { id: clipboard_source; visible: false }
    Component { id: spy; SignalSpy { signalName: "layered_changed" } }

    function paste(text) {
        clipboard_source.text = text
        clipboard_source.selectAll()
        clipboard_source.copy()
        clipboard_source.text = ""
        keyClick(Qt.Key_V, Qt.ControlModifier)
    }

    function type(text) {
        for (const c of text)
            keyClick(c)
    }

    function words(length) {
        let out = ""
        for (let i = 0; out.length < length; ++i)
            out += ["see", "you", "at", "the", "station", "tomorrow"][i % 6] + (i % 11 === 10 ? "\n" : " ")
        return out.substring(0, length)
    }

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

    function test_undo_brings_back_a_cleared_draft_data() {
        // A paste just under the length whose clearing lets the history go.
        const drafts = [
            { name: "typed", text: "short draft here", put: (t) => type(t) },
            { name: "pasted", text: words(9999), put: (t) => paste(t) },
            { name: "one character", text: "x", put: (t) => type(t) },
        ]
        const clears = [
            { name: "Ctrl+A and BackSpace", clear: () => { keyClick(Qt.Key_A, Qt.ControlModifier); keyClick(Qt.Key_Backspace) } },
            { name: "Ctrl+A and Delete", clear: () => { keyClick(Qt.Key_A, Qt.ControlModifier); keyClick(Qt.Key_Delete) } },
            { name: "BackSpace to the start", clear: (t) => { for (let i = 0; i < t.length; ++i) keyClick(Qt.Key_Backspace) } },
        ]
        const rows = []
        for (const d of drafts) {
            for (const c of clears)
                rows.push({ tag: d.name + ", " + c.name, text: d.text, put: d.put, clear: c.clear })
        }
        return rows
    }

    function test_undo_brings_back_a_cleared_draft(data) {
        const input = open_chat()
        data.put(data.text)
        compare(App.draft_text, data.text)
        data.clear(data.text)
        compare(App.draft_text, "")
        // The composer's keeper looks at the emptied field after the event that emptied it.
        wait(0)
        // In as many steps as the field took the deletion in: BackSpace after BackSpace goes
        // back a run of them at a time.
        const undo_to_draft = () => {
            for (let i = 0; i < data.text.length && input.text !== data.text; ++i) {
                verify(input.canUndo, "undo ran out at " + input.length + " characters")
                keyClick(Qt.Key_Z, Qt.ControlModifier)
            }
            compare(input.text, data.text)
            compare(App.draft_text, data.text)
        }
        undo_to_draft()
        for (const redo of [() => keyClick(Qt.Key_Z, Qt.ControlModifier | Qt.ShiftModifier),
                            () => keyClick(Qt.Key_Y, Qt.ControlModifier)]) {
            verify(input.canRedo)
            redo()
            verify(input.length < data.text.length, "redo deleted again")
            compare(App.draft_text, input.text)
            undo_to_draft()
        }
    }

    // From 10,000 characters on, a cleared draft takes its history with it (what it held is
    // given back); cut shorter, or emptied by an undo, it keeps it.
    function test_a_long_draft_keeps_its_history_unless_cleared_data() {
        const draft = words(10000)
        return [
            { tag: "cleared", clear: () => { keyClick(Qt.Key_A, Qt.ControlModifier); keyClick(Qt.Key_Backspace) },
              left: "", undo: false },
            { tag: "one character deleted", clear: () => keyClick(Qt.Key_Backspace),
              left: draft.substring(0, 9999), undo: true },
            { tag: "the paste undone", clear: () => keyClick(Qt.Key_Z, Qt.ControlModifier), left: "", undo: false, redo: true },
        ].map(row => Object.assign(row, { text: draft }))
    }

    function test_a_long_draft_keeps_its_history_unless_cleared(data) {
        const input = open_chat()
        const layering = createTemporaryObject(spy, fixture, { target: find("composer_document") })
        paste(data.text)
        compare(App.draft_text, data.text)
        data.clear()
        compare(App.draft_text, data.left)
        // The layer dropped and drawn again: the keeper has looked at what was left.
        tryCompare(layering, "count", 2)
        compare(input.canUndo, data.undo)
        compare(input.canRedo, !!data.redo)
        if (data.undo) {
            keyClick(Qt.Key_Z, Qt.ControlModifier)
            compare(App.draft_text, data.text)
        } else if (data.redo) {
            keyClick(Qt.Key_Z, Qt.ControlModifier | Qt.ShiftModifier)
            compare(App.draft_text, data.text)
        } else {
            keyClick(Qt.Key_Z, Qt.ControlModifier)
            compare(App.draft_text, "")
        }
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
