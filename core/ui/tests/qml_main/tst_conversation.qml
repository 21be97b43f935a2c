import QtQuick
import QtTest
import Talvex
import TalvexTesting
import Talvex.main

// The conversation header, the empty view, the back button, the placeholder and the message
// rows with their marks.
MainFixture {
    name: "Conversation"

    function bubble_row(n) {
        const found = findChild(find("message_list"), "message_row_" + n)
        verify(found !== null, "no message row " + n)
        return found
    }

    function test_title_data() {
        return [
            { tag: "none", selected: -1, contacts: [{ name: "Ann" }], title: "Select a friend", icon: "#a7a296", enabled: false },
            { tag: "first", selected: 0, contacts: [{ name: "Ann" }], title: "Ann", icon: "#6e6a60", enabled: true },
            { tag: "stale index", selected: 1, contacts: [{ name: "Ann" }], title: "Select a friend", icon: "#6e6a60", enabled: true },
            { tag: "no contacts", selected: 0, contacts: [], title: "Select a friend", icon: "#6e6a60", enabled: true },
            { tag: "empty name", selected: 0, contacts: [{ name: "" }], title: "Unnamed", icon: "#6e6a60", enabled: true },
            { tag: "spaces kept", selected: 0, contacts: [{ name: "   " }], title: "   ", icon: "#6e6a60", enabled: true },
            { tag: "markup shown as text", selected: 0, contacts: [{ name: "<b>Bo</b>" }], title: "<b>Bo</b>", icon: "#6e6a60", enabled: true },
        ]
    }

    function test_title(data) {
        make({ selected: data.selected, contacts: data.contacts.map(c => contact(c.name)) })
        const title = find("chat_title")
        compare(title.text, data.title)
        compare(title.textFormat, Text.PlainText)
        verify(Qt.colorEqual(find("more_icon").color, data.icon))
        compare(find("more_button").enabled, data.enabled)
        mouseClick(find("more_button"))
        compare(App.call_count("open_contact_menu"), data.enabled ? 1 : 0)
    }

    function test_title_follows_a_rename() {
        make({ selected: 0, contacts: [contact("Ann")] })
        App.fill_model("contacts", [contact("Annie")])
        compare(find("chat_title").text, "Annie")
    }

    function test_presence_dot_reads_only_chat_open() {
        make({ contacts: [contact("Ann")] })
        const dot = find("presence_dot")
        verify(Qt.colorEqual(dot.color, "#a7a296"))
        App.chat_open = true
        verify(Qt.colorEqual(dot.color, "#5c9a6b"))
        App.selected_contact = 0
        verify(Qt.colorEqual(dot.color, "#5c9a6b"))
    }

    function test_more_tooltip() {
        make({ contacts: [contact("Ann")] })
        const more = find("more_button")
        mouseMove(more, 16, 16)
        wait(700)
        compare(screen.more_tip_shown, false)
        App.selected_contact = 0
        mouseMove(more, 17, 17)
        tryCompare(screen, "more_tip_shown", true)
        compare(find("more_tip").opacity, 1)
        // Closing the conversation hides it although the pointer stays.
        App.selected_contact = -1
        compare(screen.more_tip_shown, false)
        compare(find("more_tip").opacity, 0)
    }

    function test_empty_view_and_placeholders() {
        make({ contacts: [contact("Ann")] })
        const empty = find("empty_site").item
        verify(empty !== null)
        compare(findChild(empty, "empty_heading").text, "No conversation selected")
        compare(findChild(empty, "empty_hint").text, "Pick a friend from the sidebar to start chatting.")
        const tile = findChild(empty, "icon_tile")
        compare(tile.x, (740 - 72) / 2)
        const placeholder = find("placeholder_site").item
        compare(placeholder.text, "Select a friend to chat")
        // The selection comes before the peer's state.
        App.chat_open = true
        compare(placeholder.text, "Select a friend to chat")
        App.selected_contact = 0
        settle()
        compare(find("empty_site").item, null)
        compare(placeholder.text, "Message")
        App.chat_open = false
        compare(find("placeholder_site").item, placeholder)
        compare(placeholder.text, "Message (offline \u2014 will deliver when reconnected)")
        compare(placeholder.width, 740 - 92)
        compare(placeholder.height, 44)
        // Typing drops the placeholder; emptying the draft brings a new one.
        App.draft_text = " "
        settle()
        compare(find("placeholder_site").item, null)
        App.draft_text = ""
        settle()
        verify(find("placeholder_site").item !== null)
    }

    function test_placeholder_heights_data() {
        return [{ tag: "10", h: 10, box: 44 }, { tag: "50", h: 50, box: 66 }, { tag: "200", h: 200, box: 132 }]
    }

    function test_placeholder_heights(data) {
        const item = Qt.createQmlObject("import Talvex.main; ComposerPlaceholder {}", this)
        item.conversation_width = 400
        item.composer_text_height = data.h
        compare(item.height, data.box)
        compare(item.width, 308)
        item.destroy()
    }

    function test_back_button() {
        make({ width: 500, mobile: true, selected: 0, contacts: [contact("Ann")] })
        const back = find("back_site").item
        verify(back !== null)
        compare(Probe.role(back), "button")
        compare(Probe.name(back), "Back to chats")
        compare([back.width, back.height], [36, 36])
        const input = find("composer_input")
        input.forceActiveFocus()
        verify(input.activeFocus)
        mouseClick(back)
        compare(App.calls(), [{ name: "select_chat", args: [""] }])
        verify(!input.activeFocus)
        // Focus held elsewhere stays where it is.
        const bell = find("bell_focus")
        bell.forceActiveFocus()
        mouseClick(back)
        verify(bell.activeFocus)
    }

    function test_message_rows_and_marks() {
        make({ selected: 0, contacts: [contact("Ann")], messages: [
            message("from them"),
            message("mine, pending", { is_self: true, delivered: false }),
            message("mine, delivered", { is_self: true, delivered: true }),
            message("late one", { late: true, received_label: "13:05", first_unread: true }),
            message("late, no label", { late: true }),
        ] })
        const peer = bubble_row(0)
        const peer_bubble = findChild(peer, "bubble")
        verify(Qt.colorEqual(peer_bubble.color, "#ffffff"))
        compare(peer_bubble.border.width, 1)
        compare(peer_bubble.x, 20)
        compare(findChild(peer, "message_status_icon"), null)
        compare(findChild(peer, "delivered_mark"), null)
        compare(findChild(peer, "new_messages_divider"), null)
        compare(findChild(peer, "time_label").text, "12:34")
        compare(peer_bubble.y, 4)
        compare(peer.height, peer_bubble.height + 12)

        const pending = bubble_row(1)
        const own_bubble = findChild(pending, "bubble")
        verify(Qt.colorEqual(own_bubble.color, "#c2613f"))
        compare(own_bubble.border.width, 0)
        compare(own_bubble.x + own_bubble.width, 740 - 20)
        compare(findChild(pending, "status_glyph").name, "clock")
        compare(findChild(bubble_row(2), "status_glyph").name, "check")
        const icon = findChild(pending, "message_status_icon")
        const footer = findChild(pending, "footer_line")
        compare(icon.mapToItem(footer, 12, 0).x, footer.width)

        const late = bubble_row(3)
        compare(findChild(late, "time_label").text, "sent 12:34")
        compare(findChild(late, "delivered_mark").text, "\u00b7 delivered 13:05")
        const divider = findChild(late, "new_messages_divider")
        verify(divider !== null)
        compare([divider.x, divider.width, divider.height], [20, 700, 30])
        const label = findChild(divider, "divider_label")
        fuzzyCompare(label.x + label.width / 2, 350, 0.5)
        const late_bubble = findChild(late, "bubble")
        compare(late_bubble.y, 34)
        compare(late.height, late_bubble.height + 12 + 30)
        compare(findChild(bubble_row(4), "delivered_mark").text, "\u00b7 delivered ")

        // Refreshed rows: the clock becomes a check, the divider goes and the row shrinks.
        const rows = App.chat_messages
        App.fill_model("chat_messages", [
            message("from them"),
            message("mine, pending", { is_self: true, delivered: true }),
            message("mine, delivered", { is_self: true }),
            message("late one", { late: true, received_label: "13:05" }),
        ])
        compare(findChild(bubble_row(1), "status_glyph").name, "check")
        compare(findChild(bubble_row(3), "new_messages_divider"), null)
        compare(findChild(bubble_row(3), "bubble").y, 4)
    }

    function test_bubble_width_limits_data() {
        return [
            { tag: "wide pane", width: 1000, limit: 560 },
            { tag: "pane of 600", width: 860, limit: 560 },
            { tag: "pane of 300", width: 560, limit: 260 },
        ]
    }

    function test_bubble_width_limits(data) {
        const long_text = "lorem ipsum dolor sit amet ".repeat(20)
        make({ width: data.width, selected: 0, contacts: [contact("Ann")],
               messages: [message(long_text, { is_self: true }), message("hi")] })
        const long_row = bubble_row(0)
        const bubble = findChild(long_row, "bubble")
        compare(bubble.width, data.limit)
        compare(bubble.x, screen.conversation_width - data.limit - 20)
        const text = findChild(long_row, "message_text")
        compare(text.width, data.limit - 24)
        verify(text.lineCount > 1)
        compare(text.textFormat, TextEdit.PlainText)
        compare(text.readOnly, true)
        const short_bubble = findChild(bubble_row(1), "bubble")
        verify(short_bubble.width < 100)
    }

    function test_right_press_opens_the_message_menu() {
        make({ selected: 0, contacts: [contact("Ann")],
               messages: [message("copy me", { id: "41", msg_id: "99", is_self: true })] })
        const bubble = findChild(bubble_row(0), "bubble_area")
        const at = bubble.mapToItem(null, 10, 5)
        mousePress(bubble, 10, 5, Qt.RightButton)
        mouseRelease(bubble, 10, 5, Qt.RightButton)
        compare(App.message_menu_open, true)
        compare([App.delete_target_id, App.delete_target_msg_id, App.message_menu_text], ["41", "99", "copy me"])
        fuzzyCompare(App.message_menu_x, at.x, 1)
        fuzzyCompare(App.message_menu_y, at.y, 1)
        // A left press in the wide layout never opens it.
        App.message_menu_open = false
        mousePress(bubble, 10, 5)
        wait(600)
        mouseRelease(bubble, 10, 5)
        compare(App.message_menu_open, false)
    }

    function test_long_press_in_the_narrow_layout() {
        make({ width: 500, mobile: true, selected: 0, contacts: [contact("Ann")],
               messages: [message("hold me", { id: "5", msg_id: "6" })] })
        const bubble = findChild(bubble_row(0), "bubble_area")
        // A short press: released by a timer started before it, which fires before the long
        // press's however late the ticks come.
        const short_press = after(100, () => mouseRelease(bubble, 10, 5))
        mousePress(bubble, 10, 5)
        tryVerify(() => short_press.fired)
        wait(500)
        compare(App.message_menu_open, false)
        mousePress(bubble, 10, 5)
        tryCompare(App, "message_menu_open", true)
        compare(App.delete_target_id, "5")
        // Holding on does not open it again.
        App.message_menu_open = false
        wait(700)
        compare(App.message_menu_open, false)
        mouseRelease(bubble, 10, 5)
    }

    // Widths are whole pixels.
    function test_empty_text_bubble_takes_the_footer_width() {
        make({ selected: 0, contacts: [contact("Ann")], messages: [message("")] })
        const row = bubble_row(0)
        compare(findChild(row, "bubble").width, Math.ceil(findChild(row, "time_label").implicitWidth + 24))
    }

    function test_accessibility() {
        make({ selected: -1, contacts: [contact("Ann")], messages: [] })
        const input = find("composer_input")
        compare(Probe.role(input), "text input")
        compare(input.enabled, false)
        App.selected_contact = 0
        compare(input.enabled, true)
        compare(Probe.name(find("message_list")), "Messages")
        compare(Probe.name(find("more_button")), "Chat actions")
        compare(Probe.name(find("send_touch")), "Send message")
    }
}
