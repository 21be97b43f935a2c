import QtQuick
import QtTest
import Talvex

// Pane widths, narrow mode, the sidebar's and the conversation column's bands and the
// composer's growth.
MainFixture {
    name: "Layout"

    function test_pane_widths_data() {
        return [
            { tag: "wide 1000, none", width: 1000, mobile: false, selected: -1, sidebar: 260, divider: 1, conversation: 740 },
            { tag: "wide 1000, open", width: 1000, mobile: false, selected: 0, sidebar: 260, divider: 1, conversation: 740 },
            { tag: "wide 720, stale index", width: 720, mobile: false, selected: 5, sidebar: 260, divider: 1, conversation: 460 },
            { tag: "wide 1400", width: 1400, mobile: false, selected: -1, sidebar: 260, divider: 1, conversation: 1140 },
            { tag: "narrow 400, none", width: 400, mobile: true, selected: -1, sidebar: 400, divider: 0, conversation: 0 },
            { tag: "narrow 400, open", width: 400, mobile: true, selected: 0, sidebar: 0, divider: 0, conversation: 400 },
            { tag: "narrow 1000, open", width: 1000, mobile: true, selected: 0, sidebar: 0, divider: 0, conversation: 1000 },
            { tag: "narrow 1000, none", width: 1000, mobile: true, selected: -1, sidebar: 1000, divider: 0, conversation: 0 },
        ]
    }

    function test_pane_widths(data) {
        make({ width: data.width, mobile: data.mobile, selected: data.selected, contacts: [contact("Ann")] })
        compare(screen.sidebar_width, data.sidebar)
        compare(screen.conversation_width, data.conversation)
        const sidebar = find("sidebar")
        const divider = find("sidebar_divider")
        const pane = find("conversation_pane")
        compare(sidebar.x, 0)
        compare(sidebar.width, data.sidebar)
        compare(divider.x, data.sidebar)
        compare(divider.width, data.divider)
        compare(pane.x, data.sidebar + data.divider)
        compare(pane.width, data.conversation)
        compare(sidebar.visible, data.sidebar > 0)
        compare(pane.visible, data.conversation > 0)
        compare(find("contact_list").width, data.sidebar - 32)
        compare(find("composer_input").width, data.conversation - 92)
        // The back button exists exactly in the narrow layout, with or without a conversation.
        compare(find("back_site").item !== null, data.mobile)
        compare(find("presence_dot").x, data.mobile ? 8 + 36 + 12 : 20)
    }

    function test_switching_layouts_moves_the_widths() {
        make({ width: 900, selected: 0, contacts: [contact("Ann")] })
        compare([screen.sidebar_width, screen.divider_width, screen.conversation_width], [260, 1, 640])
        App.force_mobile = true
        settle()
        compare([screen.sidebar_width, screen.divider_width, screen.conversation_width], [0, 0, 900])
        verify(find("back_site").item !== null)
        App.selected_contact = -1
        compare([screen.sidebar_width, screen.conversation_width], [900, 0])
        App.force_mobile = false
        settle()
        compare([screen.sidebar_width, screen.divider_width, screen.conversation_width], [260, 1, 640])
        compare(find("back_site").item, null)
    }

    function test_sidebar_bands() {
        make({ width: 1000, height: 700 })
        const header = find("sidebar_header")
        compare([header.x, header.y, header.width, header.height], [16, 16, 228, 40])
        const avatar = find("avatar_button")
        const name = find("name_button")
        const bell = find("bell_cell")
        compare([avatar.x, avatar.width, avatar.height], [0, 32, 32])
        compare([name.x, name.width, name.height], [44, 132, 32])
        compare([bell.x, bell.width, bell.height], [188, 40, 40])
        compare(find("header_divider").y, 68)
        const caption = find("friends_caption")
        compare(caption.y, 81)
        const frame = find("contact_list_frame")
        compare(frame.y, 81 + caption.height + 12)
        const button = find("add_friend_button")
        compare(button.height, 40)
        compare(button.y, frame.y + frame.height + 12)
        compare(button.y + 40 + 16, 700)
        // The icon and the label are centred as one group in the button.
        const icon = find("add_friend_icon")
        const label = find("add_friend_label")
        compare(label.x - icon.x, 22)
        fuzzyCompare(icon.x - 8, 228 - 8 - (label.x + label.width), 0.01)
    }

    // Each pane's bands lie inside the pane, one below the other, none over the next.
    function test_bands_stack_inside_their_pane_data() {
        return [
            { tag: "wide", width: 1000, height: 700, mobile: false, selected: 0, pane: "sidebar",
              bands: ["sidebar_header", "header_divider", "friends_caption", "contact_list_frame", "add_friend_button"] },
            { tag: "wide, short", width: 800, height: 260, mobile: false, selected: 0, pane: "sidebar",
              bands: ["sidebar_header", "header_divider", "friends_caption", "contact_list_frame", "add_friend_button"] },
            { tag: "narrow", width: 400, height: 700, mobile: true, selected: -1, pane: "sidebar",
              bands: ["sidebar_header", "header_divider", "friends_caption", "contact_list_frame", "add_friend_button"] },
            { tag: "conversation, wide", width: 1000, height: 700, mobile: false, selected: 0, pane: "conversation_pane",
              bands: ["chat_header", "chat_header_divider", "message_list", "composer_bar"] },
            { tag: "conversation, narrow", width: 400, height: 500, mobile: true, selected: 0, pane: "conversation_pane",
              bands: ["chat_header", "chat_header_divider", "message_list", "composer_bar"] },
        ]
    }

    function test_bands_stack_inside_their_pane(data) {
        make({ width: data.width, height: data.height, mobile: data.mobile, selected: data.selected,
               contacts: [contact("Ann")] })
        const pane = find(data.pane)
        let previous_bottom = 0
        for (const name of data.bands) {
            const band = find(name)
            const at = band.mapToItem(pane, 0, 0)
            verify(at.x >= 0 && at.x + band.width <= pane.width, name + " leaves the pane's width")
            verify(at.y >= previous_bottom, name + " overlaps the band above")
            previous_bottom = at.y + band.height
        }
        verify(previous_bottom <= pane.height, "the last band leaves the pane")
    }

    function test_short_screen_keeps_the_list_at_fifty() {
        make({ width: 1000, height: 200 })
        compare(find("contact_list_frame").height, 50)
        compare(find("add_friend_button").height, 40)
    }

    function test_conversation_bands_with_and_without_the_empty_view() {
        make({ width: 1000, height: 700, contacts: [contact("Ann")] })
        const list = find("message_list")
        const bar = find("composer_bar")
        compare(find("chat_header").height, 56)
        compare(list.y, 57)
        compare(bar.height, 60)
        compare(bar.y, 640)
        // No conversation: the list and the empty view share the 583 px between.
        const empty = find("empty_site").item
        verify(empty !== null)
        fuzzyCompare(list.height, 583 / 2, 0.01)
        const site = find("empty_site")
        compare(site.y, list.y + list.height)
        fuzzyCompare(site.y + site.height, 640, 0.01)
        // A conversation open: the list takes it all.
        App.selected_contact = 0
        settle()
        compare(find("empty_site").item, null)
        compare(list.height, 583)
    }

    function test_composer_growth() {
        make({ width: 1000, height: 700, selected: 0, contacts: [contact("Ann")] })
        const bar = find("composer_bar")
        const box = find("composer_box")
        const list = find("message_list")
        compare(box.height, 44)
        compare(bar.height, 60)
        const list_height = list.height
        App.draft_text = "one line"
        compare(box.height, 44)
        App.draft_text = "1\n2\n3"
        verify(box.height > 44 && box.height < 132, "three lines: " + box.height)
        compare(box.height, Math.max(44, screen.composer_text_height + 16))
        App.draft_text = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"
        compare(box.height, 132)
        compare(bar.height, 148)
        compare(list.height, list_height - 88)
        compare(find("composer_scroll").height, 116)
        // The send button stays 4 from the right edge and 6 above the bottom edge.
        const send = find("send_button")
        compare(send.x + 32, box.width - 4)
        compare(send.y + 32, box.height - 6)
        App.draft_text = ""
        compare(box.height, 44)
    }

    function test_short_conversation_sits_at_the_bottom() {
        make({ width: 1000, height: 700, selected: 0, contacts: [contact("Ann")],
               messages: [message("one"), message("two", { is_self: true })] })
        const list = find("message_list")
        const last = findChild(list, "message_row_1")
        verify(last !== null)
        const bottom = last.mapToItem(list, 0, last.height).y
        fuzzyCompare(bottom, list.height - 8, 0.5)
        verify(list.topMargin > 0)
        const first = findChild(list, "message_row_0")
        compare(last.y, first.y + first.height)
    }

    function test_long_conversation_has_no_spacer() {
        const rows = []
        for (let i = 0; i < 60; ++i)
            rows.push(message("message " + i, { is_self: i % 2 === 0 }))
        make({ width: 1000, height: 700, selected: 0, contacts: [contact("Ann")], messages: rows })
        const list = find("message_list")
        compare(list.topMargin, 0)
        const first = findChild(list, "message_row_0")
        verify(first !== null)
        compare(first.y - list.originY, 8)
    }
}
