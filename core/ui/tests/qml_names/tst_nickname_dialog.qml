import QtQuick
import Talvex
import TalvexTesting
import Talvex.names

NamesFixture {
    id: fixture
    name: "NicknameDialog"

    Component { id: dialog_component; NicknameDialog {} }

    function open(options) {
        return make(dialog_component, options)
    }

    function trigger(how) {
        switch (how) {
        case "save click": click_item(find("save_button")); break
        case "return in field": click_item(find("nickname_field")); keyClick(Qt.Key_Return); break
        case "enter in field": click_item(find("nickname_field")); keyClick(Qt.Key_Enter); break
        case "return on save": tab_to(find("save_button")); keyClick(Qt.Key_Return); break
        case "space on save": tab_to(find("save_button")); keyClick(Qt.Key_Space); break
        case "cancel click": click_item(find("cancel_button")); break
        case "cancel press action": verify(Probe.press(find("cancel_button"))); break
        case "escape on open": keyClick(Qt.Key_Escape); break
        case "escape in field": click_item(find("nickname_field")); keyClick(Qt.Key_Escape); break
        case "escape on save": tab_to(find("save_button")); keyClick(Qt.Key_Escape); break
        case "backdrop click": click_backdrop(); break
        default: fail("unknown trigger " + how)
        }
    }

    function test_texts_and_accessibility() {
        open({ setup: () => { App.nickname_input = "Ann <b>" } })
        const title = find("title")
        compare(title.text, "Your nickname")
        compare(title.font.pixelSize, 18)
        compare(colour_text(title.color), "#29261f")
        const explanation = find("explanation")
        compare(explanation.text, "Shown to your contacts in their Hello message.")
        compare(explanation.font.pixelSize, 11)
        compare(colour_text(explanation.color), "#6e6a60")
        const field = find("nickname_field")
        compare(field.placeholderText, "nickname")
        compare(field.text, "Ann <b>")
        compare(field.activeFocus, false)
        const save_label = findChild(find("save_button"), "label")
        compare(save_label.text, "Save")
        compare(find("cancel_button").text, "Cancel")

        const roles = [[title, "text", "Your nickname"],
                       [explanation, "text", "Shown to your contacts in their Hello message."],
                       [field, "text input", "nickname"],
                       [find("cancel_button"), "button", "Cancel"],
                       [find("save_button"), "button", "Save"]]
        for (const [item, role, label] of roles) {
            compare(Probe.role(item), role, item.objectName)
            compare(Probe.name(item), label, item.objectName)
        }
        verify(findChild(subject, "key_scope").activeFocus)
    }

    function test_field_is_bound_both_ways() {
        open({ setup: () => { App.nickname_input = "Ann" } })
        const field = find("nickname_field")
        click_item(field)
        field.cursorPosition = field.text.length
        keyClick(Qt.Key_E)
        // Space in the field is text, not a press of Save.
        keyClick(Qt.Key_Space)
        compare(App.nickname_input, "Anne ")
        App.nickname_input = "Bea"
        compare(field.text, "Bea")
        compare(call_names(), [])
    }

    function test_triggers_data() {
        return [
            { tag: "Save click", how: "save click", call: "save_nickname" },
            // The field saves on Return but leaves the key unhandled, and so does the key scope.
            { tag: "Return in the field", how: "return in field", call: "save_nickname", passes: [Qt.Key_Return] },
            { tag: "Enter in the field", how: "enter in field", call: "save_nickname", passes: [Qt.Key_Enter] },
            { tag: "Return on Save", how: "return on save", call: "save_nickname" },
            { tag: "Space on Save", how: "space on save", call: "save_nickname" },
            { tag: "Cancel click", how: "cancel click", call: "close_nickname_dialog" },
            { tag: "Cancel press action", how: "cancel press action", call: "close_nickname_dialog" },
            { tag: "Escape on open", how: "escape on open", call: "close_nickname_dialog" },
            { tag: "Escape in the field", how: "escape in field", call: "close_nickname_dialog" },
            { tag: "Escape on Save", how: "escape on save", call: "close_nickname_dialog" },
            { tag: "backdrop click", how: "backdrop click", call: "close_nickname_dialog" },
        ]
    }

    // Each way in or out invokes its callback exactly once; the dialog never closes itself.
    function test_triggers(data) {
        open({ setup: () => { App.nickname_input = "Ann" } })
        trigger(data.how)
        compare(call_names(), [data.call])
        compare(App.nickname_input, "Ann")
        verify(subject.visible)
        compare(passed_keys, data.passes || [])
    }

    // Tab goes from the key scope through the field and Cancel to Save.
    function test_tab_order() {
        open()
        const order = [find("nickname_field"), find("cancel_button"),
                       findChild(find("save_button"), "focus_scope")]
        for (const item of order) {
            keyClick(Qt.Key_Tab)
            verify(item.activeFocus, item.objectName)
        }
    }

    // The dialog judges nothing: an empty or very long nickname goes to the controller as it is.
    function test_empty_and_long_nicknames_are_handed_on_data() {
        return [
            { tag: "empty", text: "" },
            { tag: "blank", text: "   " },
            { tag: "long", text: "  " + "x".repeat(500) + "  " },
        ]
    }

    function test_empty_and_long_nicknames_are_handed_on(data) {
        open({ setup: () => { App.nickname_input = data.text } })
        compare(find("nickname_field").text, data.text)
        compare(find("nickname_field").maximumLength, 32767)
        click_item(find("save_button"))
        compare(call_names(), ["save_nickname"])
        compare(App.nickname_input, data.text)
    }

    function test_card_click_does_nothing() {
        open()
        click_card_padding()
        click_item(find("title"))
        click_item(find("explanation"))
        compare(call_names(), [])
        verify(findChild(subject, "key_scope").activeFocus)
    }

    function test_card_width_data() {
        return [
            { tag: "1000", width: 1000, card: 380 },
            { tag: "420", width: 420, card: 380 },
            { tag: "419", width: 419, card: 379 },
            { tag: "300", width: 300, card: 260 },
        ]
    }

    function test_card_width(data) {
        open({ width: data.width })
        const c = card()
        compare(c.width, data.card)
        compare(c.x, (data.width - data.card) / 2)
        compare(find("nickname_field").width, data.card - 40)
    }

    // Height and layout: padding 20, spacing 12, the buttons at the right end of the last row.
    function test_body_layout() {
        open()
        const c = card()
        const title = find("title")
        const explanation = find("explanation")
        const field = find("nickname_field")
        const row = find("button_row")
        verify(field.height >= 32)
        compare(row.height, 34)
        const b = 20 + title.height + explanation.height + field.height + row.height + 3 * 12 + 20
        compare(c.height, b)
        compare(c.y, (700 - b) / 2)
        compare(title.mapToItem(c, 0, 0).y, 20)
        compare(title.mapToItem(c, 0, 0).x, 20)
        compare(row.y, field.y + field.height + 12)
        const save = find("save_button")
        compare(save.width, findChild(save, "label").implicitWidth + 40)
        compare(save.height, 34)
        fuzzyCompare(save.x + save.width, row.width, 1)
        const cancel = find("cancel_button")
        fuzzyCompare(cancel.x + cancel.width + 8, save.x, 1)
        // Everything fits: no scrolling.
        compare(vertical_bar().size, 1)
    }

    function test_low_window_scrolls_the_body() {
        open({ height: 120 })
        const c = card()
        compare(c.height, 80)
        const scroll = find("dialog_scroll")
        verify(scroll.contentHeight > c.height)
        verify(vertical_bar().size < 1)
        // The buttons are below the card's lower edge until the body is scrolled.
        verify(find("save_button").mapToItem(c, 0, 0).y > c.height)
    }

    function test_save_colours_and_release_outside() {
        open()
        const save = find("save_button")
        const face = findChild(save, "fill")
        compare(colour_text(face.color), "#c2613f")
        const at = centre_of(save)
        mouseMove(fixture, at.x, at.y)
        tryCompare(face, "color", Qt.color("#ae5235"))
        mousePress(fixture, at.x, at.y)
        tryCompare(face, "color", Qt.color("#97492f"))
        // Released away from the button: no save.
        mouseMove(fixture, 5, 5)
        mouseRelease(fixture, 5, 5)
        compare(call_names(), [])
        tryCompare(face, "color", Qt.color("#c2613f"))
    }

    function test_focus_ring_only_while_save_has_focus() {
        open()
        const ring = findChild(find("save_button"), "focus_ring")
        compare(ring.border.width, 0)
        tab_to(find("save_button"))
        compare(ring.border.width, 2)
        compare(colour_text(ring.border.color), "#97492f")
    }
}
