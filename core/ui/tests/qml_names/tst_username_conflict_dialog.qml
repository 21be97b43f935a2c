import QtQuick
import Talvex
import TalvexTesting
import Talvex.names

NamesFixture {
    id: fixture
    name: "UsernameConflictDialog"

    Component { id: dialog_component; UsernameConflictDialog {} }

    // The message as the controller composes it for a username.
    function message_for(username) {
        return "@" + username + " now resolves to a different identity than the contact you already have."
            + " The existing contact was left unchanged. If they genuinely switched devices, remove the old"
            + " contact first, then add @" + username + " again."
    }

    function open(options) {
        const o = options || {}
        const message = o.message !== undefined ? o.message : message_for("night_owl")
        return make(dialog_component, { width: o.width, height: o.height, setup: () => {
            App.username_conflict_open = true
            App.username_conflict_name = message
        } })
    }

    function ok() { return find("ok_button") }

    function test_texts_and_accessibility() {
        open()
        const title = find("title")
        compare(title.text, "Username conflict")
        compare(title.font.pixelSize, 18)
        compare(title.font.weight, 700)
        compare(colour_text(title.color), "#c2613f")
        compare(title.wrapMode, Text.NoWrap)
        const message = find("message")
        compare(message.text, message_for("night_owl"))
        compare(message.textFormat, Text.PlainText)
        compare(message.font.pixelSize, 11)
        compare(colour_text(message.color), "#29261f")
        compare(message.wrapMode, Text.WordWrap)
        const label = findChild(ok(), "label")
        compare(label.text, "OK")
        // No cancel button: the row holds the spacer and OK only.
        compare(findChild(subject, "cancel_button"), null)
        const cells = Array.from(find("button_row").children[0].children).filter(c => c.visible)
        compare(cells.map(c => c.objectName), ["row_filler", "ok_button"])

        const roles = [[title, "text", "Username conflict"],
                       [message, "text", message_for("night_owl")],
                       [ok(), "button", "OK"],
                       [card(), "none", ""]]
        for (const [item, role, name] of roles) {
            compare(Probe.role(item), role, item.objectName)
            compare(Probe.name(item), name, item.objectName)
        }
        verify(findChild(subject, "key_scope").activeFocus)
        compare(call_names(), [])
    }

    // The message is the root property as it is, also when it changes while the dialog is open.
    function test_message_is_live_and_unchanged_data() {
        return [
            { tag: "replaced", message: message_for("ann_2") },
            { tag: "markup stays text", message: "<b>@x</b> <img src=\"http://127.0.0.1/a.png\">" },
            { tag: "empty", message: "" },
        ]
    }

    function test_message_is_live_and_unchanged(data) {
        open()
        App.username_conflict_name = data.message
        settle()
        const message = find("message")
        compare(message.text, data.message)
        compare(Probe.name(message), data.message)
        // Title and OK stay whatever the message is.
        compare(find("title").text, "Username conflict")
        verify(ok().visible)
    }

    function test_ways_out_data() {
        return [
            { tag: "OK click", how: "ok click" },
            { tag: "Return on OK", how: "return on ok" },
            { tag: "Enter on OK", how: "enter on ok" },
            { tag: "Space on OK", how: "space on ok" },
            { tag: "Escape on open", how: "escape" },
            { tag: "Escape on OK", how: "escape on ok" },
            { tag: "backdrop click", how: "backdrop" },
        ]
    }

    // Every way out asks the controller, once per event; until it clears the flag the dialog
    // stays, and a second event asks again.
    function test_ways_out(data) {
        open()
        for (let round = 1; round <= 2; ++round) {
            switch (data.how) {
            case "ok click": click_item(ok()); break
            case "return on ok": tab_to(ok()); keyClick(Qt.Key_Return); break
            case "enter on ok": tab_to(ok()); keyClick(Qt.Key_Enter); break
            case "space on ok": tab_to(ok()); keyClick(Qt.Key_Space); break
            case "escape": keyClick(Qt.Key_Escape); break
            case "escape on ok": tab_to(ok()); keyClick(Qt.Key_Escape); break
            case "backdrop": click_backdrop(); break
            }
            compare(App.call_count("close_username_conflict"), round)
        }
        compare(call_names(), ["close_username_conflict", "close_username_conflict"])
        compare(passed_keys, [])
        verify(subject.visible)
    }

    // Return and Space mean OK only while its focus scope has the focus; a click does not give
    // it that focus.
    function test_return_and_space_need_the_button_focus() {
        open()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        click_item(find("message"))
        keyClick(Qt.Key_Return)
        compare(call_names(), [])
        compare(passed_keys, [Qt.Key_Return, Qt.Key_Space, Qt.Key_Return])
        verify(!findChild(ok(), "focus_scope").activeFocus)
    }

    function test_card_click_does_nothing() {
        open()
        click_card_padding()
        click_item(find("title"))
        click_item(find("message"))
        compare(call_names(), [])
        verify(findChild(subject, "key_scope").activeFocus)
    }

    // With the focus on OK, the first press outside the card only brings the focus back to the
    // key scope; the next one closes.
    function test_backdrop_click_while_ok_has_focus() {
        open()
        tab_to(ok())
        click_backdrop()
        compare(call_names(), [])
        verify(findChild(subject, "key_scope").activeFocus)
        compare(findChild(ok(), "focus_ring").border.width, 0)
        click_backdrop()
        compare(call_names(), ["close_username_conflict"])
    }

    function test_card_width_data() {
        return [
            { tag: "1000", width: 1000, card: 420 },
            { tag: "460", width: 460, card: 420 },
            { tag: "459", width: 459, card: 419 },
            { tag: "300", width: 300, card: 260 },
        ]
    }

    function test_card_width(data) {
        open({ width: data.width })
        const c = card()
        compare(c.width, data.card)
        compare(c.x, (data.width - data.card) / 2)
        compare(find("message").width, data.card - 40)
        compare(find("button_row").width, data.card - 40)
    }

    // Padding 20, spacing 12, a 34 px row with OK at its right end; the whole message shows.
    function test_body_layout() {
        open()
        const c = card()
        const title = find("title")
        const message = find("message")
        const row = find("button_row")
        compare(row.height, 34)
        const b = 20 + title.height + 12 + message.height + 12 + 34 + 20
        compare(c.height, b)
        compare(c.y, (700 - b) / 2)
        compare(title.mapToItem(c, 0, 0).x, 20)
        compare(title.mapToItem(c, 0, 0).y, 20)
        compare(message.y, title.y + title.height + 12)
        compare(row.y, message.y + message.height + 12)
        // The message wraps inside the card rather than running past it.
        verify(message.lineCount > 1)
        compare(message.truncated, false)
        compare(message.contentWidth <= message.width, true)
        const button = ok()
        compare(button.width, findChild(button, "label").implicitWidth + 40)
        compare(button.height, 34)
        fuzzyCompare(button.x + button.width, row.width, 1)
        compare(vertical_bar().size, 1)
    }

    // A message taller than the window: the card stops 20 from each edge and OK is reached by
    // scrolling the body.
    function test_long_message_scrolls() {
        open({ height: 200, message: message_for("night_owl").repeat(8) })
        const c = card()
        compare(c.height, 160)
        compare(c.y, 20)
        const scroll = find("dialog_scroll")
        verify(scroll.contentHeight > c.height)
        verify(vertical_bar().size < 1)
        verify(ok().mapToItem(c, 0, 0).y > c.height)
        scroll.contentY = scroll.contentHeight - scroll.height
        settle()
        const at = ok().mapToItem(c, 0, 0)
        verify(at.y >= 0 && at.y + 34 <= c.height)
        click_item(ok())
        compare(call_names(), ["close_username_conflict"])
    }
}
