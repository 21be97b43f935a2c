import QtQuick
import Talvex
import TalvexTesting
import Talvex.friends

FriendsFixture {
    id: fixture
    name: "ChatActionsMenu"

    Component { id: menu_component; ChatActionsMenu {} }

    MenuTimeline { id: timeline }

    readonly property var rows: [contact("Ann"), contact("Bob"), contact("Cleo <i>")]

    function open(options) {
        const o = Object.assign({ contacts: rows }, options || {})
        const setup = o.setup
        o.setup = () => {
            App.selected_contact = o.selected !== undefined ? o.selected : 2
            App.contact_menu_open = true
            if (setup)
                setup()
        }
        make(menu_component, o)
        timeline.clear()
        return subject
    }

    function test_entries_and_card() {
        open()
        const card = find("panel")
        compare(card.x, 1000 - 212)
        compare(card.y, 56)
        compare(card.width, 200)
        compare(card.height, 132)
        compare(colour_text(card.color), "#fbfaf6")
        compare(card.radius, 11)
        // Unlike the contact row menu, this card has no shadow.
        verify(!find("panel_shadow").visible)
        const expected = [
            ["view_profile_entry", "View profile", 8, "#29261f", "#eeebe1"],
            ["rename_entry", "Rename", 48, "#29261f", "#eeebe1"],
            ["remove_entry", "Remove friend", 88, "#ac4533", "#f6e2dc"],
        ]
        for (const e of expected) {
            const entry = find(e[0])
            const label = findChild(entry, "label")
            compare(label.text, e[1])
            compare(Probe.role(label), "text")
            compare(Probe.name(label), e[1])
            compare(Probe.role(findChild(entry, "icon")), "image")
            compare(Probe.role(entry), "none")
            compare([entry.x, entry.y, entry.width, entry.height], [8, e[2], 184, 36])
            compare(colour_text(label.color), e[3])
            compare(entry.cursorShape, Qt.PointingHandCursor)
            // The hover fill shows at once and goes at once.
            const fill = findChild(entry, "hover_fill")
            compare(fill.color.a, 0)
            const at = centre_of(entry)
            mouseMove(fixture, at.x, at.y)
            compare(colour_text(fill.color), e[4])
            mouseMove(fixture, 2, 2)
            compare(fill.color.a, 0)
        }
        compare(timeline.entries(), [])
    }

    function test_entry_hand_over_data() {
        return [
            { tag: "view profile", entry: "view_profile_entry", selected: 2,
              expected: ["call close_contact_menu()", "set contact_profile_open=true"] },
            { tag: "rename", entry: "rename_entry", selected: 2,
              expected: ["call close_contact_menu()", "call open_rename_friend()"] },
            { tag: "remove", entry: "remove_entry", selected: 2,
              expected: ["call close_contact_menu()", "set remove_friend_name=Cleo <i>",
                         "set remove_friend_open=true"] },
            { tag: "remove, first row", entry: "remove_entry", selected: 0,
              expected: ["call close_contact_menu()", "set remove_friend_name=Ann",
                         "set remove_friend_open=true"] },
            // Without a usable row the name stays as it was; the confirmation still opens.
            { tag: "remove, none open", entry: "remove_entry", selected: -1,
              expected: ["call close_contact_menu()", "set remove_friend_open=true"] },
            { tag: "remove, past the end", entry: "remove_entry", selected: 3,
              expected: ["call close_contact_menu()", "set remove_friend_open=true"] },
            { tag: "view profile, none open", entry: "view_profile_entry", selected: -1,
              expected: ["call close_contact_menu()", "set contact_profile_open=true"] },
        ]
    }

    function test_entry_hand_over(data) {
        open({ selected: data.selected, setup: () => { App.remove_friend_name = "earlier" } })
        timeline.clear()
        click_item(find(data.entry))
        compare(timeline.entries(), data.expected)
        // The menu never clears its own flag.
        compare(App.contact_menu_open, true)
        if (data.expected.length === 2 && data.entry === "remove_entry")
            compare(App.remove_friend_name, "earlier")
    }

    function test_escape_closes_and_other_keys_go_on() {
        open()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Space)
        compare(timeline.entries(), [])
        compare(passed_keys, [Qt.Key_Return, Qt.Key_Down, Qt.Key_Space])
        // Wherever the pointer is.
        mouseMove(fixture, 10, 690)
        keyClick(Qt.Key_Escape)
        compare(timeline.entries(), ["call close_contact_menu()"])
        compare(passed_keys.length, 3)
    }

    function test_clicks_on_the_card_and_outside_data() {
        // Points relative to the card (200 x 132) and whether the click closes the menu.
        return [
            { tag: "top padding", x: 100, y: 4, closes: false },
            { tag: "left padding", x: 4, y: 60, closes: false },
            { tag: "gap between entries", x: 100, y: 46, closes: false },
            { tag: "bottom padding", x: 100, y: 128, closes: false },
            { tag: "just left of the card", x: -1, y: 60, closes: true },
            { tag: "just above the card", x: 100, y: -1, closes: true },
            { tag: "just below the card", x: 100, y: 132, closes: true },
            { tag: "just right of the card", x: 200, y: 60, closes: true },
        ]
    }

    function test_clicks_on_the_card_and_outside(data) {
        open()
        const card = find("panel")
        const at = card.mapToItem(fixture, data.x, data.y)
        mouseClick(fixture, at.x, at.y)
        compare(timeline.entries(), data.closes ? ["call close_contact_menu()"] : [])
    }

    function test_placement_follows_the_width_only_data() {
        return [
            { tag: "wide", width: 1000, height: 700, x: 788 },
            { tag: "212", width: 212, height: 100, x: 0 },
            { tag: "narrow", width: 150, height: 80, x: -62 },
        ]
    }

    function test_placement_follows_the_width_only(data) {
        open({ width: data.width, height: data.height })
        compare(find("panel").x, data.x)
        compare(find("panel").y, 56)
        App.content_width = data.width + 100
        compare(find("panel").x, data.x + 100)
    }

    function test_each_opening_is_fresh() {
        open()
        const entry = find("rename_entry")
        const at = centre_of(entry)
        mouseMove(fixture, at.x, at.y)
        verify(findChild(entry, "hover_fill").color.a > 0)
        mouseMove(fixture, 2, 2)
        open()
        compare(findChild(find("rename_entry"), "hover_fill").color.a, 0)
        verify(subject.activeFocus)
    }
}
