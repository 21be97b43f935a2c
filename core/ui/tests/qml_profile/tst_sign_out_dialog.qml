import QtQuick
import Talvex
import TalvexTesting
import Talvex.profile

ProfileFixture {
    id: fixture
    name: "SignOutDialog"

    Component { id: dialog_component; SignOutDialog {} }

    readonly property string message_text:
        "Your local identity stays on this device. You'll need your passphrase to unlock again."

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.sign_out_open = true
            if (setup)
                setup()
        }
        return make(dialog_component, o)
    }

    function face(button) {
        return colour_text(find("face", button).color)
    }

    function test_texts_looks_and_accessibility() {
        open()
        const title = find("title")
        const message = find("message")
        const cancel = find("cancel_button")
        const confirm = find("sign_out_button")
        compare(title.text, "Sign out?")
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [18, 700, "#29261f"])
        compare(title.horizontalAlignment, Text.AlignLeft)
        compare(message.text, message_text)
        compare([message.font.pixelSize, colour_text(message.color)], [12, "#6e6a60"])
        compare(message.wrapMode, Text.WordWrap)
        const cancel_label = find("label", cancel)
        const confirm_label = find("label", confirm)
        compare([cancel_label.text, cancel_label.font.pixelSize, cancel_label.font.weight, colour_text(cancel_label.color)],
                ["Cancel", 13, Font.Normal, "#29261f"])
        compare([confirm_label.text, confirm_label.font.pixelSize, confirm_label.font.weight, colour_text(confirm_label.color)],
                ["Sign out", 13, 600, "#ffffff"])
        // The pointer keeps its arrow over both buttons.
        compare([cancel.cursorShape, confirm.cursorShape], [Qt.ArrowCursor, Qt.ArrowCursor])
        const roles = [[title, "text", "Sign out?"], [message, "text", message_text],
                       [cancel, "button", "Cancel"], [cancel_label, "text", "Cancel"],
                       [confirm, "button", "Sign out"], [confirm_label, "text", "Sign out"]]
        for (const [item, role, label] of roles) {
            compare(Probe.role(item), role, item.objectName)
            compare(Probe.name(item), label, item.objectName)
        }
        compare(Probe.role(subject), "none")
        compare(Probe.role(find("dialog_card")), "none")
        verify(find("key_scope").activeFocus)
        compare(find("dialog_scroll").contentY, 0)
    }

    function test_layout_data() {
        return [
            { tag: "wide area", w: 1000, h: 700, card_w: 400, card_x: 300 },
            { tag: "area 440 wide", w: 440, h: 700, card_w: 400, card_x: 20 },
            { tag: "area 300 wide", w: 300, h: 700, card_w: 260, card_x: 20 },
        ]
    }

    function test_layout(data) {
        open({ width: data.w, height: data.h })
        const card = find("dialog_card")
        const title = find("title")
        const message = find("message")
        const row = find("button_row")
        compare([card.x, card.width], [data.card_x, data.card_w])
        const column = data.card_w - 40
        compare(box(title, card), [20, 20, column, Math.round(title.implicitHeight)])
        compare(box(message, card), [20, 20 + Math.round(title.height) + 12, column, Math.round(message.implicitHeight)])
        const row_y = 20 + title.height + 12 + message.height + 12
        compare(box(row, card), [20, Math.round(row_y), column, 36])
        compare(card.height, row_y + 36 + 20)
        compare(card.y, (data.h - card.height) / 2)
        // The buttons keep 96 x 36, 8 apart at the right end of the row.
        compare(box(find("cancel_button"), row), [column - 200, 0, 96, 36])
        compare(box(find("sign_out_button"), row), [column - 96, 0, 96, 36])
    }

    function test_narrow_area_wraps_the_message_and_grows_the_card() {
        open({ width: 1000 })
        const lines_wide = find("message").lineCount
        const height_wide = find("dialog_card").height
        App.content_width = 240
        settle()
        verify(find("message").lineCount > lines_wide, "lines: " + find("message").lineCount)
        verify(find("dialog_card").height > height_wide)
        compare(find("dialog_card").width, 200)
    }

    function test_low_area_caps_the_card_and_the_buttons_scroll_into_view() {
        open({ height: 120 })
        const card = find("dialog_card")
        const scroller = find("dialog_scroll")
        compare([card.height, card.y], [80, 20])
        verify(scroller.contentHeight > card.height)
        compare(scroller.contentY, 0)
        const row = find("button_row")
        verify(row.mapToItem(card, 0, 0).y + row.height > card.height, "the row starts out of sight")
        mouseWheel(card, card.width / 2, card.height / 2, 0, -600)
        compare(scroller.contentY, scroller.contentHeight - card.height)
        compare(Math.round(row.mapToItem(card, 0, 0).y + row.height + 20), Math.round(card.height))
        click_item(find("sign_out_button"))
        compare(timeline(), ["call confirm_sign_out()"])
    }

    function test_actions_data() {
        return [
            { tag: "Cancel", how: "cancel", expected: ["call cancel_sign_out()"] },
            { tag: "Sign out", how: "confirm", expected: ["call confirm_sign_out()"] },
            { tag: "Escape right after opening", how: "escape", expected: ["call cancel_sign_out()"] },
            { tag: "click on the scrim", how: "scrim", expected: ["call cancel_sign_out()"] },
            { tag: "click on the card's empty area", how: "card", expected: [] },
            { tag: "click on the title", how: "title", expected: [] },
            { tag: "click on the message", how: "message", expected: [] },
            { tag: "click on the row's spacer", how: "spacer", expected: [] },
        ]
    }

    function test_actions(data) {
        open()
        const card = find("dialog_card")
        switch (data.how) {
        case "cancel": click_item(find("cancel_button")); break
        case "confirm": click_item(find("sign_out_button")); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "card": click_at(card, 8, card.height - 8); break
        case "title": click_item(find("title")); break
        case "message": click_item(find("message")); break
        case "spacer": click_at(find("button_row"), 10, 18); break
        }
        // The dialog writes no root flag: its callbacks' handlers close it.
        compare(timeline(), data.expected)
        compare(App.sign_out_open, true)
        compare(passed_keys, [])
        compare(underneath_presses, 0)
    }

    function test_other_keys_pass_on() {
        open()
        const keys = [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space, Qt.Key_A, Qt.Key_Down]
        for (const key of keys)
            keyClick(key)
        compare(timeline(), [])
        compare(passed_keys, keys)
        // Tab stays in the modal dialog and never reaches a button: they do not take focus.
        keyClick(Qt.Key_Tab)
        compare(passed_keys, keys)
        verify(find("key_scope").activeFocus)
        verify(!find("cancel_button").activeFocus && !find("sign_out_button").activeFocus)
        keyClick(Qt.Key_Return)
        compare(timeline(), [])
    }

    function test_button_colours_data() {
        return [
            { tag: "Cancel", button: "cancel_button", idle: "#ffffff", hovered: "#eeebe1", pressed: "#e5e1d5",
              call: "call cancel_sign_out()" },
            { tag: "Sign out", button: "sign_out_button", idle: "#c2503c", hovered: "#ac4533", pressed: "#c2503c",
              call: "call confirm_sign_out()" },
        ]
    }

    function test_button_colours(data) {
        open()
        const button = find(data.button)
        compare(face(button), data.idle)
        compare(find("face", button).radius, 11)
        move_to(button)
        compare(face(button), data.hovered)
        const at = button.mapToItem(fixture, button.width / 2, button.height / 2)
        mousePress(fixture, at.x, at.y)
        compare(face(button), data.pressed)
        mouseRelease(fixture, at.x, at.y)
        compare(face(button), data.hovered)
        mouseMove(fixture, 10, 10)
        compare(face(button), data.idle)
        compare(timeline(), [data.call])
    }

    function test_reopening_starts_fresh() {
        open({ height: 120 })
        move_to(find("cancel_button"))
        mouseWheel(find("dialog_card"), 20, 20, 0, -600)
        mouseMove(fixture, 10, 10)
        subject.destroy()
        wait(0)
        open({ height: 120 })
        compare(find("dialog_scroll").contentY, 0)
        compare(face(find("cancel_button")), "#ffffff")
        verify(find("key_scope").activeFocus)
    }
}
