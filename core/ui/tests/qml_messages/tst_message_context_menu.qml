import QtQuick
import Talvex
import TalvexTesting
import Talvex.messages
import "../qml_friends"

FriendsFixture {
    id: fixture
    name: "MessageContextMenu"

    Component { id: menu_component; MessageContextMenu {} }

    MessageTimeline { id: timeline }

    // What a right press on a message row leaves, with the pointer at (x, y) in the window.
    function open(options) {
        const o = options || {}
        const setup = o.setup
        o.setup = () => {
            App.delete_target_id = "12"
            App.delete_target_msg_id = "4242"
            App.message_menu_text = o.text !== undefined ? o.text : "see you <b>at 5</b>"
            App.message_menu_x = o.x !== undefined ? o.x : 100
            App.message_menu_y = o.y !== undefined ? o.y : 50
            App.message_menu_open = true
            if (setup)
                setup()
        }
        make(menu_component, o)
        timeline.clear()
        return subject
    }

    function test_placement_data() {
        // W x H the content area, (ox, oy) its corner in the window, (px, py) the pointer in the
        // window; (x, y) the panel's corner in the content area.
        return [
            { tag: "inside", w: 1000, h: 700, ox: 0, oy: 0, px: 100, py: 50, x: 100, y: 50 },
            { tag: "below a title strip", w: 1000, h: 664, ox: 0, oy: 36, px: 100, py: 86, x: 100, y: 50 },
            { tag: "offset corner", w: 900, h: 600, ox: 30, oy: 40, px: 330, py: 240, x: 300, y: 200 },
            { tag: "5 right of and below the corner", w: 900, h: 600, ox: 30, oy: 40, px: 35, py: 45, x: 8, y: 8 },
            { tag: "at the left and top margins", w: 1000, h: 700, ox: 0, oy: 0, px: 8, py: 8, x: 8, y: 8 },
            { tag: "left of the area", w: 900, h: 600, ox: 30, oy: 40, px: 10, py: 240, x: 8, y: 200 },
            { tag: "at the right limit", w: 1000, h: 700, ox: 0, oy: 0, px: 792, py: 300, x: 792, y: 300 },
            { tag: "one past the right limit", w: 1000, h: 700, ox: 0, oy: 0, px: 793, py: 300, x: 792, y: 300 },
            { tag: "at the bottom limit", w: 1000, h: 700, ox: 0, oy: 0, px: 400, py: 600, x: 400, y: 600 },
            { tag: "one past the bottom limit", w: 1000, h: 700, ox: 0, oy: 0, px: 400, py: 601, x: 400, y: 600 },
            { tag: "bottom-right corner", w: 1000, h: 700, ox: 0, oy: 0, px: 999, py: 699, x: 792, y: 600 },
            { tag: "bottom right below a strip", w: 1000, h: 664, ox: 0, oy: 36, px: 999, py: 699, x: 792, y: 564 },
            { tag: "past the window", w: 1000, h: 700, ox: 0, oy: 0, px: 5000, py: -400, x: 792, y: 8 },
            // Too small for both margins: the right and bottom ones win.
            { tag: "200 wide", w: 200, h: 700, ox: 0, oy: 0, px: 100, py: 50, x: -8, y: 50 },
            { tag: "100 high", w: 1000, h: 100, ox: 0, oy: 0, px: 100, py: 50, x: 100, y: 0 },
            { tag: "tiny", w: 100, h: 60, ox: 0, oy: 0, px: 0, py: 0, x: -108, y: -40 },
        ]
    }

    function test_placement(data) {
        open({ width: data.w, height: data.h, stage_x: data.ox, stage_y: data.oy, x: data.px, y: data.py })
        compare([subject.width, subject.height], [data.w, data.h])
        const panel = find("panel")
        compare([panel.x, panel.y, panel.width, panel.height], [data.x, data.y, 200, 92])
        const shadow = find("panel_shadow")
        compare([shadow.x, shadow.y, shadow.width, shadow.height], [data.x, data.y, 200, 92])
    }

    function test_resizing_and_a_new_anchor_move_the_open_panel() {
        open({ x: 900, y: 650 })
        const panel = find("panel")
        compare([panel.x, panel.y], [792, 600])
        App.content_width = 800
        App.content_height = 500
        compare([panel.x, panel.y], [592, 400])
        App.content_width = 1400
        App.content_height = 1000
        compare([panel.x, panel.y], [900, 650])
        App.message_menu_x = 20
        App.message_menu_y = 30
        compare([panel.x, panel.y], [20, 30])
    }

    function test_entries() {
        open()
        const expected = [
            ["copy_entry", "Copy", "copy", 8, "#29261f", "#eeebe1", "Copy message text"],
            ["delete_entry", "Delete", "bin", 48, "#ac4533", "#f6e2dc", "Delete message"],
        ]
        for (const e of expected) {
            const entry = find(e[0])
            const label = findChild(entry, "label")
            const icon = findChild(entry, "icon")
            const fill = findChild(entry, "hover_fill")
            compare([entry.x, entry.y, entry.width, entry.height], [8, e[3], 184, 36])
            compare(label.text, e[1])
            compare([label.x, label.height, label.width], [36, 36, label.implicitWidth])
            compare(colour_text(label.color), e[4])
            compare(icon.name, e[2])
            compare([icon.x, icon.y, icon.width, icon.height], [12, 11, 14, 14])
            compare(colour_text(icon.color), e[4])
            compare(Probe.role(entry), "button")
            compare(Probe.name(entry), e[6])
            compare(Probe.role(label), "text")
            compare(Probe.name(label), e[1])
            compare(Probe.role(icon), "image")
            compare(Probe.name(icon), "")
            compare(fill.color.a, 0)
            const at = centre_of(entry)
            mouseMove(fixture, at.x, at.y)
            compare(colour_text(fill.color), e[5])
            // No pressed look: held down it stays the hover colour.
            mousePress(fixture, at.x, at.y)
            compare(colour_text(fill.color), e[5])
            compare(colour_text(label.color), e[4])
            mouseMove(fixture, 999, 699)
            mouseRelease(fixture, 999, 699)
            compare(fill.color.a, 0)
        }
        // Pressing an entry and letting go outside chooses nothing.
        compare(timeline.entries(), [])
    }

    function test_copy_hands_over_the_text_it_was_opened_with_data() {
        return [
            { tag: "text", text: "see you <b>at 5</b>" },
            { tag: "empty", text: "" },
            { tag: "several lines", text: "one\ntwo\n\n  three  " },
        ]
    }

    function test_copy_hands_over_the_text_it_was_opened_with(data) {
        open({ text: data.text })
        timeline.scramble_on_close = true
        click_item(find("copy_entry"))
        timeline.scramble_on_close = false
        compare(timeline.entries(), ["set message_menu_open=false", "call copy_message_text(" + data.text + ")"])
        compare(App.last_args("copy_message_text"), [data.text])
        compare(App.delete_message_open, false)
    }

    function test_delete_opens_the_dialog_and_deletes_nothing() {
        open()
        click_item(find("delete_entry"))
        compare(timeline.entries(), ["set message_menu_open=false", "set delete_message_open=true"])
        // The dialog finds the ids the row left.
        compare([App.delete_target_id, App.delete_target_msg_id], ["12", "4242"])
    }

    function test_escape_closes_and_other_keys_go_on() {
        open()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_C)
        keyClick(Qt.Key_Delete)
        compare(timeline.entries(), [])
        compare(App.message_menu_open, true)
        compare(passed_keys, [Qt.Key_Return, Qt.Key_Space, Qt.Key_C, Qt.Key_Delete])
        keyClick(Qt.Key_Escape)
        compare(timeline.entries(), ["set message_menu_open=false"])
        compare(passed_keys.length, 4)
    }

    function test_clicks_on_the_panel_and_outside_data() {
        return [
            { tag: "top padding", x: 100, y: 4, closes: false },
            { tag: "left padding", x: 4, y: 26, closes: false },
            { tag: "between the entries", x: 100, y: 46, closes: false },
            { tag: "bottom padding", x: 100, y: 88, closes: false },
            { tag: "just left", x: -1, y: 40, closes: true },
            { tag: "just above", x: 100, y: -1, closes: true },
            { tag: "just right", x: 200, y: 40, closes: true },
            { tag: "just below", x: 100, y: 92, closes: true },
        ]
    }

    function test_clicks_on_the_panel_and_outside(data) {
        open({ x: 300, y: 200 })
        const at = find("panel").mapToItem(fixture, data.x, data.y)
        mouseClick(fixture, at.x, at.y)
        compare(timeline.entries(), data.closes ? ["set message_menu_open=false"] : [])
        compare(App.delete_message_open, false)
    }
}
