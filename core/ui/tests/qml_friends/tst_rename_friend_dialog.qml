import QtQuick
import Talvex
import TalvexTesting
import Talvex.friends

FriendsFixture {
    id: fixture
    name: "RenameFriendDialog"

    Component { id: dialog_component; RenameFriendDialog {} }

    function open(options) {
        return make(dialog_component, options)
    }

    function test_fields_and_prefill() {
        open({ setup: () => { App.rename_input = "Ann <b>" } })
        compare(find("title").text, "Rename friend")
        compare(find("explanation").text, "New local label for this contact (private to you).")
        compare(find("explanation").font.pixelSize, 11)
        const field = find("label_field")
        compare(field.placeholderText, "nickname")
        compare(field.text, "Ann <b>")
        compare(find("cancel_button").text, "Cancel")
        compare(findChild(find("save_button"), "label").text, "Save")
        compare(Probe.role(field), "text input")
        compare(Probe.role(find("cancel_button")), "button")
        compare(Probe.name(find("cancel_button")), "Cancel")
        compare(Probe.role(findChild(find("save_button"), "label")), "text")
    }

    function test_field_is_bound_both_ways() {
        open({ setup: () => { App.rename_input = "Ann" } })
        const field = find("label_field")
        click_item(field)
        field.cursorPosition = field.text.length
        keyClick(Qt.Key_E)
        compare(App.rename_input, "Anne")
        App.rename_input = "Bea"
        compare(field.text, "Bea")
        compare(call_names(), [])
    }

    function test_buttons_invoke_their_callbacks() {
        open()
        click_item(find("save_button"))
        compare(call_names(), ["save_friend_name"])
        App.clear_calls()
        click_item(find("cancel_button"))
        compare(call_names(), ["close_rename_friend"])
    }

    function test_return_in_the_field_saves() {
        open({ setup: () => { App.rename_input = "Ann" } })
        click_item(find("label_field"))
        keyClick(Qt.Key_Return)
        compare(call_names(), ["save_friend_name"])
        compare(App.rename_input, "Ann")
    }

    // Right after opening the frame holds the focus: Return keeps the name as it is, as Save
    // does, and is not passed on. Return on Cancel saves nothing.
    function test_return_right_after_opening_saves_data() {
        return [ { tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter } ]
    }

    function test_return_right_after_opening_saves(data) {
        open({ setup: () => { App.rename_input = "Ann" } })
        keyClick(data.key)
        compare(call_names(), ["save_friend_name"])
        compare(App.rename_input, "Ann")
        compare(fixture.passed_keys, [])
        App.clear_calls()
        find("cancel_button").forceActiveFocus(Qt.TabFocusReason)
        keyClick(data.key)
        verify(call_names().indexOf("save_friend_name") < 0, JSON.stringify(call_names()))
    }

    // The dialog never judges the text: a blank label is handed on like any other, and the
    // controller keeps the dialog open.
    function test_blank_label_is_still_handed_on() {
        open({ setup: () => { App.rename_input = "   " } })
        click_item(find("label_field"))
        keyClick(Qt.Key_Return)
        click_item(find("save_button"))
        compare(call_names(), ["save_friend_name", "save_friend_name"])
    }

    function test_save_focus_scope_keys() {
        open()
        const scope = findChild(find("save_button"), "focus_scope")
        const ring = findChild(find("save_button"), "focus_ring")
        let steps = 0
        while (!scope.activeFocus && steps < 8) {
            keyClick(Qt.Key_Tab)
            ++steps
        }
        verify(scope.activeFocus)
        compare(ring.border.width, 2)
        compare(call_names(), [])
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Return)
        compare(call_names(), ["save_friend_name", "save_friend_name"])
        App.clear_calls()
        keyClick(Qt.Key_Escape)
        compare(call_names(), ["close_rename_friend"])
    }

    function test_escape_closes_without_saving() {
        open({ setup: () => { App.rename_input = "Ann" } })
        keyClick(Qt.Key_Escape)
        compare(call_names(), ["close_rename_friend"])
        App.clear_calls()
        click_item(find("label_field"))
        keyClick(Qt.Key_Escape)
        compare(call_names(), ["close_rename_friend"])
    }

    function test_backdrop_click_closes() {
        open()
        mouseClick(subject, 3, 3)
        compare(call_names(), ["close_rename_friend"])
    }

    function test_card_width_data() {
        return [
            { tag: "300", width: 300, card: 260 },
            { tag: "419", width: 419, card: 379 },
            { tag: "420", width: 420, card: 380 },
        ]
    }

    function test_card_width(data) {
        open({ width: data.width })
        compare(findChild(subject, "dialog_card").width, data.card)
    }

    function test_button_row_layout() {
        open()
        const save = find("save_button")
        compare(save.width, findChild(save, "label").implicitWidth + 40)
        compare(save.height, 34)
        compare(save.y, 0)
        compare(find("cancel_button").height, 34)
        fuzzyCompare(save.x + save.width, find("button_row").width, 1)
        const fill = findChild(save, "fill")
        compare(colour_text(fill.color), "#c2613f")
    }
}
