import QtQuick
import QtQuick.Controls.Basic
import Talvex
import TalvexTesting
import Talvex.messages
import "../qml_friends"

FriendsFixture {
    id: fixture
    name: "DeleteMessageDialog"

    Component { id: dialog_component; DeleteMessageDialog {} }

    MessageTimeline { id: timeline }

    // The dialog as the menu's "Delete" leaves it: the row's ids in the root, the flag set.
    function open(options) {
        const o = options || {}
        const setup = o.setup
        o.setup = () => {
            App.force_mobile = !!o.mobile
            App.delete_target_id = o.row !== undefined ? o.row : "12"
            App.delete_target_msg_id = o.msg !== undefined ? o.msg : "4242"
            App.delete_message_open = true
            if (setup)
                setup()
        }
        make(dialog_component, o)
        timeline.clear()
        return subject
    }

    function cleanup() {
        fixture.Window.window.width = 1000
    }

    function everyone_button() {
        return find("delete_for_everyone_site").item
    }

    // The rows of the content stack from the top, by their names.
    function stack_rows() {
        const names = ["title_text", "body_text", "delete_for_everyone_button", "delete_for_me_button", "cancel_button"]
        const card = find("dialog_card")
        const rows = []
        for (const n of names) {
            const item = n === "delete_for_everyone_button" ? everyone_button() : findChild(subject, n)
            if (item !== null && item.visible)
                rows.push({ name: n, item: item, y: item.mapToItem(card, 0, 0).y })
        }
        rows.sort((a, b) => a.y - b.y)
        return rows
    }

    function test_rows_by_message_id_data() {
        // The ids are compared as texts: only "" and "0" mean the message has no wire id.
        return [
            { tag: "zero", msg: "0", everyone: false },
            { tag: "empty", msg: "", everyone: false },
            { tag: "an id", msg: "4242", everyone: true },
            { tag: "two zeros", msg: "00", everyone: true },
            { tag: "zero after a space", msg: " 0", everyone: true },
            { tag: "minus one", msg: "-1", everyone: true },
            { tag: "largest", msg: "18446744073709551615", everyone: true },
        ]
    }

    function test_rows_by_message_id(data) {
        open({ msg: data.msg })
        const card = find("dialog_card")
        const rows = stack_rows()
        compare(rows.map(r => r.name), data.everyone
                ? ["title_text", "body_text", "delete_for_everyone_button", "delete_for_me_button", "cancel_button"]
                : ["title_text", "body_text", "delete_for_me_button", "cancel_button"])
        compare(rows[0].y, 20)
        for (let i = 0; i < rows.length; ++i) {
            const r = rows[i]
            compare(r.item.mapToItem(card, 0, 0).x, 20, r.name)
            compare(r.item.width, card.width - 40, r.name)
            if (i > 0)
                compare(r.y, rows[i - 1].y + rows[i - 1].item.height + 12, r.name)
        }
        for (const r of rows.slice(2))
            compare(r.item.height, 40, r.name)
        const last = rows[rows.length - 1]
        compare(card.height, last.y + 40 + 20)
    }

    function test_received_messages_are_offered_for_everyone_too() {
        open({ msg: "77", setup: () => { App.message_menu_open = false } })
        verify(everyone_button() !== null)
    }

    function test_button_follows_the_message_id_while_open() {
        open({ msg: "4242" })
        const card = find("dialog_card")
        const tall = card.height
        App.delete_target_msg_id = "0"
        compare(everyone_button(), null)
        settle()
        compare(card.height, tall - 52)
        compare(stack_rows().map(r => r.name)[2], "delete_for_me_button")
        App.delete_target_msg_id = "5"
        verify(everyone_button() !== null)
        settle()
        compare(card.height, tall)
        App.delete_target_msg_id = ""
        compare(everyone_button(), null)
    }

    function test_card_size_and_place_data() {
        // w x h the content area, window the window's width; (cw, cx) the card's width and x.
        return [
            { tag: "roomy", w: 1000, h: 700, window: 1000, mobile: false, cw: 400, cx: 300 },
            { tag: "300 wide", w: 300, h: 700, window: 1000, mobile: false, cw: 260, cx: 20 },
            { tag: "narrow window, desktop", w: 1000, h: 700, window: 410, mobile: false, cw: 400, cx: 300 },
            { tag: "narrow window, mobile", w: 1000, h: 700, window: 410, mobile: true, cw: 386, cx: 307 },
            { tag: "wide window, mobile", w: 1000, h: 700, window: 1000, mobile: true, cw: 400, cx: 300 },
            { tag: "380 phone", w: 380, h: 700, window: 380, mobile: true, cw: 340, cx: 20 },
        ]
    }

    function test_card_size_and_place(data) {
        fixture.Window.window.width = data.window
        open({ width: data.w, height: data.h, mobile: data.mobile })
        const card = find("dialog_card")
        compare([subject.x, subject.y, subject.width, subject.height], [0, 0, data.w, data.h])
        compare(colour_text(subject.color), "#6b28241c")
        compare(card.width, data.cw)
        compare(card.x, data.cx)
        compare(card.y, (data.h - card.height) / 2)
        verify(card.height < data.h - 40)
        compare(find("dialog_scroll").contentHeight, card.height)
    }

    function test_short_area_scrolls_to_the_buttons() {
        open({ height: 150 })
        const card = find("dialog_card")
        compare([card.height, card.y], [110, 20])
        const scroll = find("dialog_scroll")
        const rows = stack_rows()
        compare(scroll.contentHeight, rows[rows.length - 1].y + 40 + 20)
        verify(scroll.ScrollBar.vertical.visible)
        verify(scroll.ScrollBar.vertical.size < 1)
        compare(scroll.contentWidth, card.width)
    }

    function test_delete_buttons_pass_the_ids_as_they_stand_data() {
        return [
            { tag: "for me", button: "delete_for_me_button", row: "12", msg: "4242", everyone: false },
            { tag: "for me, no wire id", button: "delete_for_me_button", row: "12", msg: "0", everyone: false },
            { tag: "for me, odd ids", button: "delete_for_me_button", row: "x1", msg: "", everyone: false },
            { tag: "for everyone", button: "delete_for_everyone_button", row: "12", msg: "4242", everyone: true },
            { tag: "for everyone, empty row id", button: "delete_for_everyone_button", row: "", msg: "7", everyone: true },
            { tag: "for everyone, odd ids", button: "delete_for_everyone_button", row: "-3", msg: " 0", everyone: true },
        ]
    }

    function test_delete_buttons_pass_the_ids_as_they_stand(data) {
        open({ row: data.row, msg: data.msg })
        click_item(find(data.button))
        compare(timeline.entries(), ["call delete_message(" + [data.row, data.msg, data.everyone].join(",") + ")"])
        compare(App.last_args("delete_message"), [data.row, data.msg, data.everyone])
        // The delete handler closes the dialog, not the button.
        compare(App.delete_message_open, true)
        verify(subject.visible)
    }

    function test_closing_without_deleting_data() {
        return [
            { tag: "escape", act: () => keyClick(Qt.Key_Escape) },
            { tag: "click on the dimmed area", act: () => mouseClick(fixture, 10, 10) },
            { tag: "click below the card", act: () => mouseClick(fixture, 500, 690) },
            { tag: "cancel", act: () => click_item(find("cancel_button")) },
        ]
    }

    function test_closing_without_deleting(data) {
        open()
        data.act()
        compare(timeline.entries(), ["set delete_message_open=false"])
        compare(App.call_count("delete_message"), 0)
    }

    function test_clicks_on_the_card_do_nothing_data() {
        return [
            { tag: "title", at: () => centre_of(find("title_text")) },
            { tag: "body", at: () => centre_of(find("body_text")) },
            { tag: "top padding", at: () => find("dialog_card").mapToItem(fixture, 100, 8) },
            { tag: "gap under the body", at: () => find("body_text").mapToItem(fixture, 50, find("body_text").height + 6) },
            { tag: "bottom padding", at: () => find("dialog_card").mapToItem(fixture, 100, find("dialog_card").height - 6) },
        ]
    }

    function test_clicks_on_the_card_do_nothing(data) {
        open()
        const at = data.at()
        mouseClick(fixture, at.x, at.y)
        compare(timeline.entries(), [])
        compare(App.delete_message_open, true)
    }

    function test_keys_other_than_escape_go_on() {
        open()
        verify(find("key_scope").activeFocus)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Delete)
        compare(passed_keys, [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space, Qt.Key_Delete])
        compare(timeline.entries(), [])
        compare(App.delete_message_open, true)
    }

    function test_button_looks_data() {
        // Colours at rest, hovered and pressed; labels' colours and weights.
        return [
            { tag: "for everyone", button: "delete_for_everyone_button", text: "Delete for everyone",
              rest: "#c2503c", hover: "#ac4533", pressed: "#c2503c", label: "#ffffff", weight: 600 },
            { tag: "for me", button: "delete_for_me_button", text: "Delete for me",
              rest: "#ffffff", hover: "#eeebe1", pressed: "#e5e1d5", label: "#29261f", weight: Font.Normal },
            { tag: "cancel", button: "cancel_button", text: "Cancel",
              rest: "#00000000", hover: "#eeebe1", pressed: "#eeebe1", label: "#6e6a60", weight: Font.Normal },
        ]
    }

    function test_button_looks(data) {
        open()
        mouseMove(fixture, 995, 5)
        const button = find(data.button)
        const face = findChild(button, "face")
        const label = findChild(button, "label")
        compare(face.radius, 11)
        compare(label.text, data.text)
        compare(colour_text(label.color), data.label)
        compare([label.font.pixelSize, label.font.weight], [13, data.weight])
        compare([label.horizontalAlignment, label.verticalAlignment], [Text.AlignHCenter, Text.AlignVCenter])
        compare([label.width, label.height], [button.width, 40])
        compare(colour_text(face.color), data.rest)
        const at = centre_of(button)
        mouseMove(fixture, at.x, at.y)
        compare(colour_text(face.color), data.hover)
        mousePress(fixture, at.x, at.y)
        compare(colour_text(face.color), data.pressed)
        // Let go outside the button: nothing is chosen.
        mouseMove(fixture, at.x, at.y + 60)
        mouseRelease(fixture, at.x, at.y + 60)
        compare(JSON.stringify(App.calls()), "[]")
        compare(App.delete_message_open, true)
        compare(button.cursorShape, Qt.ArrowCursor)
    }

    function test_accessibility() {
        open()
        const expected = [
            [find("title_text"), "text", "Delete message?"],
            [find("body_text"), "text", "Remove it only for you, or for everyone in this chat."],
            [everyone_button(), "button", "Delete for everyone"],
            [findChild(everyone_button(), "label"), "text", "Delete for everyone"],
            [find("delete_for_me_button"), "button", "Delete for me"],
            [findChild(find("delete_for_me_button"), "label"), "text", "Delete for me"],
            [find("cancel_button"), "button", "Cancel"],
            [findChild(find("cancel_button"), "label"), "text", "Cancel"],
        ]
        for (const e of expected) {
            compare(Probe.role(e[0]), e[1], e[2])
            compare(Probe.name(e[0]), e[2])
        }
        compare([find("title_text").font.pixelSize, find("title_text").font.weight], [18, 700])
        compare(find("title_text").wrapMode, Text.NoWrap)
        compare([find("body_text").font.pixelSize, colour_text(find("body_text").color)], [12, "#6e6a60"])
        compare(find("body_text").wrapMode, Text.WordWrap)
    }

    function test_narrow_dialog_cuts_the_red_label() {
        open({ width: 150 })
        const button = everyone_button()
        const label = findChild(button, "label")
        compare([button.width, button.height], [70, 40])
        verify(label.implicitWidth > button.width)
        compare(label.elide, Text.ElideNone)
        compare(label.lineCount, 1)
        verify(button.clip)
    }
}
