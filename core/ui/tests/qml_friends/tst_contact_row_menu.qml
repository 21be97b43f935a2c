import QtQuick
import Talvex
import TalvexTesting
import Talvex.friends

FriendsFixture {
    id: fixture
    name: "ContactRowMenu"

    Component { id: menu_component; ContactRowMenu {} }

    MenuTimeline { id: timeline }

    // The snapshot a right-press on Bob's row leaves, with the pointer at (x, y) in the window.
    function open(options) {
        const o = Object.assign({ contacts: [contact("Ann"), contact("Bob")] }, options || {})
        const setup = o.setup
        o.setup = () => {
            App.selected_contact = 0
            App.chat_menu_peer = "id-Bob"
            App.chat_menu_name = "Bob <b>"
            App.chat_menu_muted = !!o.muted
            App.chat_menu_x = o.x !== undefined ? o.x : 100
            App.chat_menu_y = o.y !== undefined ? o.y : 50
            App.chat_menu_open = true
            if (setup)
                setup()
        }
        make(menu_component, o)
        timeline.clear()
        return subject
    }

    function test_placement_data() {
        // W x H the main screen, (ox, oy) its corner in the window, (px, py) the pointer in the
        // window; (x, y) the card's corner in the main screen.
        return [
            { tag: "inside", w: 1000, h: 700, ox: 0, oy: 0, px: 100, py: 50, x: 100, y: 50 },
            { tag: "below a title strip", w: 1000, h: 664, ox: 0, oy: 36, px: 100, py: 86, x: 100, y: 50 },
            { tag: "offset corner", w: 900, h: 600, ox: 30, oy: 40, px: 330, py: 240, x: 300, y: 200 },
            { tag: "left edge", w: 1000, h: 700, ox: 0, oy: 0, px: 3, py: 300, x: 8, y: 300 },
            { tag: "at the left margin", w: 1000, h: 700, ox: 0, oy: 0, px: 8, py: 300, x: 8, y: 300 },
            { tag: "left of the screen", w: 900, h: 600, ox: 30, oy: 40, px: 10, py: 240, x: 8, y: 200 },
            { tag: "top edge", w: 1000, h: 700, ox: 0, oy: 0, px: 400, py: 0, x: 400, y: 8 },
            { tag: "top-left corner", w: 1000, h: 700, ox: 0, oy: 0, px: 0, py: 0, x: 8, y: 8 },
            { tag: "right edge", w: 1000, h: 700, ox: 0, oy: 0, px: 995, py: 300, x: 792, y: 300 },
            { tag: "at the right limit", w: 1000, h: 700, ox: 0, oy: 0, px: 792, py: 300, x: 792, y: 300 },
            { tag: "one past the right limit", w: 1000, h: 700, ox: 0, oy: 0, px: 793, py: 300, x: 792, y: 300 },
            { tag: "bottom edge", w: 1000, h: 700, ox: 0, oy: 0, px: 400, py: 699, x: 400, y: 515 },
            { tag: "at the bottom limit", w: 1000, h: 700, ox: 0, oy: 0, px: 400, py: 515, x: 400, y: 515 },
            { tag: "bottom-right corner", w: 1000, h: 700, ox: 0, oy: 0, px: 999, py: 699, x: 792, y: 515 },
            { tag: "bottom-left corner", w: 1000, h: 700, ox: 0, oy: 0, px: 1, py: 699, x: 8, y: 515 },
            { tag: "top-right corner", w: 1000, h: 700, ox: 0, oy: 0, px: 999, py: 1, x: 792, y: 8 },
            { tag: "bottom right below a strip", w: 1000, h: 664, ox: 0, oy: 36, px: 999, py: 699, x: 792, y: 479 },
            { tag: "past the window", w: 1000, h: 700, ox: 0, oy: 0, px: 5000, py: -400, x: 792, y: 8 },
            // Too small for both margins: the right and bottom ones win.
            { tag: "200 wide", w: 200, h: 700, ox: 0, oy: 0, px: 100, py: 50, x: -8, y: 50 },
            { tag: "150 high", w: 1000, h: 150, ox: 0, oy: 0, px: 100, py: 50, x: 100, y: -35 },
            { tag: "tiny", w: 100, h: 100, ox: 0, oy: 0, px: 0, py: 0, x: -108, y: -85 },
        ]
    }

    function test_placement(data) {
        open({ width: data.w, height: data.h, stage_x: data.ox, stage_y: data.oy, x: data.px, y: data.py })
        const card = find("panel")
        compare(card.x, data.x)
        compare(card.y, data.y)
        compare(card.width, 200)
        compare(card.height, 177)
        const shadow = find("panel_shadow")
        compare([shadow.x, shadow.y, shadow.width, shadow.height], [card.x, card.y, 200, 177])
    }

    function test_resizing_reclamps_the_stored_pointer() {
        open({ x: 900, y: 600 })
        compare([find("panel").x, find("panel").y], [792, 515])
        App.content_width = 800
        App.content_height = 500
        compare([find("panel").x, find("panel").y], [592, 315])
        App.content_width = 1400
        App.content_height = 1000
        compare([find("panel").x, find("panel").y], [900, 600])
        // The pointer is not followed after the press.
        mouseMove(fixture, 10, 10)
        compare([find("panel").x, find("panel").y], [900, 600])
    }

    function test_entries_and_separator_data() {
        return [
            { tag: "not muted", muted: false, mute_label: "Mute", mute_icon: "bell_off" },
            { tag: "muted", muted: true, mute_label: "Unmute", mute_icon: "bell" },
        ]
    }

    function test_entries_and_separator(data) {
        open({ muted: data.muted })
        const expected = [
            ["profile_entry", "Profile", "person", 8, "#29261f", "#eeebe1"],
            ["rename_entry", "Rename", "pencil", 48, "#29261f", "#eeebe1"],
            ["mute_entry", data.mute_label, data.mute_icon, 88, "#29261f", "#eeebe1"],
            ["remove_entry", "Remove friend", "bin", 133, "#ac4533", "#f6e2dc"],
        ]
        for (const e of expected) {
            const entry = find(e[0])
            const label = findChild(entry, "label")
            compare(label.text, e[1])
            compare(findChild(entry, "icon").name, e[2])
            compare([entry.x, entry.y, entry.width, entry.height], [8, e[3], 184, 36])
            compare(colour_text(label.color), e[4])
            compare(Probe.role(label), "text")
            compare(Probe.name(label), e[1])
            compare(Probe.role(findChild(entry, "icon")), "image")
            compare(Probe.role(entry), "none")
            const at = centre_of(entry)
            mouseMove(fixture, at.x, at.y)
            compare(colour_text(findChild(entry, "hover_fill").color), e[5])
        }
        mouseMove(fixture, 999, 699)
        const separator = find("separator")
        compare([separator.x, separator.y, separator.width, separator.height], [8, 128, 184, 1])
        compare(colour_text(separator.color), "#dedace")
    }

    function test_entry_hand_over_data() {
        return [
            { tag: "profile", entry: "profile_entry", muted: false,
              expected: ["set chat_menu_open=false", "call select_chat(id-Bob)", "set contact_profile_open=true"] },
            { tag: "rename", entry: "rename_entry", muted: false,
              expected: ["set chat_menu_open=false", "call select_chat(id-Bob)", "call open_rename_friend()"] },
            { tag: "mute", entry: "mute_entry", muted: false,
              expected: ["set chat_menu_open=false", "call set_contact_muted(id-Bob,true)"] },
            { tag: "unmute", entry: "mute_entry", muted: true,
              expected: ["set chat_menu_open=false", "call set_contact_muted(id-Bob,false)"] },
            { tag: "remove", entry: "remove_entry", muted: false,
              expected: ["set chat_menu_open=false", "call select_chat(id-Bob)",
                         "set remove_friend_name=Bob <b>", "set remove_friend_open=true"] },
        ]
    }

    function test_entry_hand_over(data) {
        open({ muted: data.muted })
        // The snapshot changes the moment the menu closes: the entries must have read it before.
        timeline.scramble_on_close = true
        click_item(find(data.entry))
        timeline.scramble_on_close = false
        compare(timeline.entries(), data.expected)
        compare(App.chat_menu_open, false)
        // Opening the menu and muting never change the open conversation by themselves.
        compare(App.selected_contact, 0)
    }

    function test_escape_closes_and_other_keys_go_on() {
        open()
        keyClick(Qt.Key_Return)
        // Tab and Shift+Tab stay in the menu, which has no entry that takes the focus.
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        compare(timeline.entries(), [])
        compare(App.chat_menu_open, true)
        // Only the Shift key itself travels on.
        compare(passed_keys, [Qt.Key_Return, Qt.Key_Shift])
        mouseMove(fixture, 700, 600)
        keyClick(Qt.Key_Escape)
        compare(timeline.entries(), ["set chat_menu_open=false"])
        compare(passed_keys.length, 2)
    }

    function test_clicks_on_the_card_and_outside_data() {
        return [
            { tag: "top padding", x: 100, y: 4, closes: false },
            { tag: "gap under the first entry", x: 100, y: 46, closes: false },
            { tag: "on the separator", x: 100, y: 128, closes: false },
            { tag: "gap around the separator", x: 100, y: 131, closes: false },
            { tag: "bottom padding", x: 100, y: 173, closes: false },
            { tag: "just left", x: -1, y: 60, closes: true },
            { tag: "just above", x: 100, y: -1, closes: true },
            { tag: "just right", x: 200, y: 60, closes: true },
            { tag: "just below", x: 100, y: 177, closes: true },
        ]
    }

    function test_clicks_on_the_card_and_outside(data) {
        open({ x: 300, y: 200 })
        const at = find("panel").mapToItem(fixture, data.x, data.y)
        mouseClick(fixture, at.x, at.y)
        compare(timeline.entries(), data.closes ? ["set chat_menu_open=false"] : [])
        compare(call_names(), [])
    }

    function test_snapshot_is_not_refreshed_while_open() {
        open({ muted: false })
        // The row's flag changes under the open menu: the entry keeps the press's value.
        App.fill_model("contacts", [contact("Ann"), contact("Bob", { muted: true })])
        compare(findChild(find("mute_entry"), "label").text, "Mute")
        click_item(find("mute_entry"))
        compare(App.last_args("set_contact_muted"), ["id-Bob", true])
    }
}
