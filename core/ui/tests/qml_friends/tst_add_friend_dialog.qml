import QtQuick
import Talvex
import TalvexTesting
import Talvex.friends

FriendsFixture {
    id: fixture
    name: "AddFriendDialog"

    Component { id: dialog_component; AddFriendDialog {} }

    function open(options) {
        return make(dialog_component, options)
    }

    function test_fields_and_texts_follow_the_registry_data() {
        return [
            { tag: "no registry", registry: false,
              explanation: "Paste their endpoint id. Their nickname will appear once they connect; you can override it later with Rename.",
              placeholder: "endpoint id" },
            { tag: "registry", registry: true,
              explanation: "Enter their endpoint id or @username. Their nickname appears once they connect; override it later with Rename.",
              placeholder: "endpoint id or @username" },
        ]
    }

    function test_fields_and_texts_follow_the_registry(data) {
        open({ setup: () => { App.username_registry_available = data.registry } })
        compare(find("title").text, "Add friend")
        compare(find("title").font.pixelSize, 18)
        compare(find("explanation").text, data.explanation)
        compare(find("explanation").font.pixelSize, 11)
        compare(find("id_field").placeholderText, data.placeholder)
        compare(find("paste_button").text, "Paste")
        compare(find("cancel_button").text, "Cancel")
        compare(findChild(find("add_button"), "label").text, "Add")
        // Switching while open changes both texts at once.
        App.username_registry_available = !data.registry
        verify(find("explanation").text !== data.explanation)
        verify(find("id_field").placeholderText !== data.placeholder)
    }

    function test_field_is_bound_both_ways() {
        open({ setup: () => { App.add_friend_input = "@alice" } })
        const field = find("id_field")
        compare(field.text, "@alice")
        // A write by the controller (paste, invite link) shows in the field.
        App.add_friend_input = "00ff"
        compare(field.text, "00ff")
        // Typing writes each edit to the root at once.
        click_item(field)
        verify(field.activeFocus)
        field.selectAll()
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_O)
        compare(App.add_friend_input, "bo")
        App.add_friend_input = "again"
        compare(field.text, "again")
        compare(App.call_count("add_friend"), 0)
    }

    function test_buttons_invoke_their_callbacks() {
        open()
        click_item(find("paste_button"))
        compare(call_names(), ["paste_friend_id"])
        App.clear_calls()
        click_item(find("add_button"))
        compare(call_names(), ["add_friend"])
        App.clear_calls()
        click_item(find("cancel_button"))
        compare(call_names(), ["close_add_friend"])
        // Nothing closes the dialog but the controller.
        verify(subject.visible)
    }

    function test_return_in_the_field_adds() {
        open({ setup: () => { App.add_friend_input = "@bob" } })
        click_item(find("id_field"))
        keyClick(Qt.Key_Return)
        compare(call_names(), ["add_friend"])
        App.clear_calls()
        keyClick(Qt.Key_Enter)
        compare(call_names(), ["add_friend"])
    }

    function test_add_focus_scope_keys() {
        open()
        // Tab order: the frame's scope, the field, Paste, Cancel, then the Add button.
        const ring = findChild(find("add_button"), "focus_ring")
        compare(ring.border.width, 0)
        let steps = 0
        while (!findChild(find("add_button"), "focus_scope").activeFocus && steps < 8) {
            keyClick(Qt.Key_Tab)
            ++steps
        }
        verify(findChild(find("add_button"), "focus_scope").activeFocus)
        compare(ring.border.width, 2)
        compare(App.call_count("add_friend"), 0)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(call_names(), ["add_friend", "add_friend"])
        // Other keys go on; Escape still reaches the frame.
        App.clear_calls()
        keyClick(Qt.Key_A)
        compare(call_names(), [])
        keyClick(Qt.Key_Escape)
        compare(call_names(), ["close_add_friend"])
    }

    function test_escape_closes_right_away_and_from_the_field() {
        open()
        keyClick(Qt.Key_Escape)
        compare(call_names(), ["close_add_friend"])
        App.clear_calls()
        click_item(find("id_field"))
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_Escape)
        compare(call_names(), ["close_add_friend"])
        // The typed text stays in the root.
        compare(App.add_friend_input, "x")
    }

    function test_typing_before_any_click_reaches_no_field() {
        open()
        keyClick(Qt.Key_Q)
        compare(App.add_friend_input, "")
        compare(passed_keys, [Qt.Key_Q])
        compare(call_names(), [])
    }

    function test_backdrop_and_card_clicks() {
        open()
        const card = findChild(subject, "dialog_card")
        mouseClick(subject, card.x + 6, card.y + card.height - 6)
        compare(call_names(), [])
        mouseClick(subject, 5, 5)
        compare(call_names(), ["close_add_friend"])
        // After a click into the field the first backdrop click only takes the focus back.
        App.clear_calls()
        click_item(find("id_field"))
        mouseClick(subject, 5, 5)
        compare(call_names(), [])
        verify(findChild(subject, "key_scope").activeFocus)
        mouseClick(subject, 5, 5)
        compare(call_names(), ["close_add_friend"])
    }

    function test_status_lines_data() {
        return [
            { tag: "invalid", status: "Enter a valid endpoint id or @username." },
            { tag: "no registry", status: "Username registry not configured." },
            { tag: "resolving", status: "Resolving @alice\u2026" },
            { tag: "no user", status: "No user @alice." },
            { tag: "invite link", status: "From an invite link \u2014 review and tap Add." },
        ]
    }

    function test_status_lines(data) {
        open()
        const card = findChild(subject, "dialog_card")
        const field_row = find("field_row")
        const button_row = find("button_row")
        compare(find("status_slot").item, null)
        const bare_height = card.height
        // No line: the button row sits one spacing below the field row.
        compare(button_row.y, field_row.y + field_row.height + 12)

        App.add_friend_status = data.status
        const line = find("add_friend_status")
        compare(line.text, data.status)
        compare(line.textFormat, Text.PlainText)
        compare(line.font.pixelSize, 11)
        compare(colour_text(line.color), "#6e6a60")
        compare(Probe.name(line), data.status)
        const slot = find("status_slot")
        settle()
        compare(slot.y, field_row.y + field_row.height + 12)
        compare(button_row.y, slot.y + line.height + 12)
        compare(card.height, bare_height + line.height + 12)

        App.add_friend_status = ""
        compare(slot.item, null)
        settle()
        compare(card.height, bare_height)
        compare(button_row.y, field_row.y + field_row.height + 12)
    }

    function test_long_status_wraps_and_grows_the_card() {
        open()
        const card = findChild(subject, "dialog_card")
        App.add_friend_status = "x"
        const one_line = find("add_friend_status").height
        App.add_friend_status = "word ".repeat(60)
        settle()
        const line = find("add_friend_status")
        verify(line.height > 2 * one_line)
        compare(line.width, card.width - 40)
    }

    function test_invite_link_opening_shows_the_link() {
        open({ setup: () => {
            App.add_friend_input = "@carol"
            App.add_friend_status = "From an invite link \u2014 review and tap Add."
        } })
        compare(find("id_field").text, "@carol")
        compare(find("add_friend_status").text, "From an invite link \u2014 review and tap Add.")
    }

    function test_peer_text_is_plain() {
        open({ setup: () => {
            App.add_friend_status = "<b>bold</b>"
        } })
        compare(find("add_friend_status").textFormat, Text.PlainText)
        compare(find("add_friend_status").text, "<b>bold</b>")
    }

    function test_card_width_data() {
        return [
            { tag: "300", width: 300, card: 260 },
            { tag: "459", width: 459, card: 419 },
            { tag: "460", width: 460, card: 420 },
            { tag: "1000", width: 1000, card: 420 },
        ]
    }

    function test_card_width(data) {
        open({ width: data.width })
        const card = findChild(subject, "dialog_card")
        compare(card.width, data.card)
        compare(card.x, (data.width - data.card) / 2)
    }

    function test_button_row_layout() {
        open()
        const add = find("add_button")
        const label = findChild(add, "label")
        compare(add.width, label.implicitWidth + 40)
        compare(add.height, 34)
        compare(add.y, 0)
        const row = find("button_row")
        const cancel = find("cancel_button")
        compare(row.height, 34)
        compare(cancel.height, row.height)
        fuzzyCompare(cancel.x + cancel.width + 8, add.x, 1)
        fuzzyCompare(add.x + add.width, row.width, 1)
        // Add: rest, hover and pressed fills.
        const fill = findChild(add, "fill")
        compare(colour_text(fill.color), "#c2613f")
        const at = add.mapToItem(subject, add.width / 2, 17)
        mouseMove(subject, at.x, at.y)
        tryVerify(() => colour_text(fill.color) === "#ae5235")
        mousePress(subject, at.x, at.y)
        tryVerify(() => colour_text(fill.color) === "#97492f")
        mouseRelease(subject, at.x, at.y)
    }

    function test_field_row_layout() {
        open()
        const row = find("field_row")
        const field = find("id_field")
        const paste = find("paste_button")
        compare(row.height, Math.max(field.implicitHeight, paste.implicitHeight))
        compare(field.height, row.height)
        compare(paste.height, row.height)
        compare(paste.width, paste.implicitWidth)
        compare(field.width + 4 + paste.width, row.width)
    }

    function test_accessibility() {
        open({ setup: () => { App.add_friend_status = "Resolving @a\u2026" } })
        compare(Probe.role(find("title")), "text")
        compare(Probe.name(find("title")), "Add friend")
        compare(Probe.role(find("paste_button")), "button")
        compare(Probe.name(find("paste_button")), "Paste")
        compare(Probe.role(find("cancel_button")), "button")
        compare(Probe.role(find("add_button")), "button")
        compare(Probe.name(find("add_button")), "Add")
    }
}
