import QtQuick
import Talvex
import TalvexTesting
import Talvex.messages
import "../qml_friends"

FriendsFixture {
    id: fixture
    name: "SendOptionsMenu"

    Component { id: menu_component; SendOptionsMenu {} }

    MessageTimeline { id: timeline }

    // What a right press on the send button leaves, with the pointer at (x, y) in the window.
    function open(options) {
        const o = options || {}
        const setup = o.setup
        o.setup = () => {
            App.selected_contact = 0
            App.draft_text = "quietly now"
            App.send_menu_x = o.x !== undefined ? o.x : 900
            App.send_menu_y = o.y !== undefined ? o.y : 650
            App.send_menu_open = true
            if (setup)
                setup()
        }
        make(menu_component, o)
        timeline.clear()
        return subject
    }

    function test_placement_data() {
        // W x H the content area, (ox, oy) its corner in the window, (px, py) the pointer in the
        // window; (x, y) the panel's corner in the content area, which opens above and to the
        // left of the pointer.
        return [
            { tag: "inside", w: 1000, h: 700, ox: 0, oy: 0, px: 500, py: 400, x: 300, y: 348 },
            { tag: "offset corner", w: 900, h: 600, ox: 30, oy: 40, px: 530, py: 440, x: 300, y: 348 },
            { tag: "below a title strip", w: 1000, h: 664, ox: 0, oy: 36, px: 500, py: 436, x: 300, y: 348 },
            { tag: "100 right of and 30 below the corner", w: 1000, h: 700, ox: 0, oy: 0, px: 100, py: 30, x: 8, y: 8 },
            { tag: "at the left and top margins", w: 1000, h: 700, ox: 0, oy: 0, px: 208, py: 60, x: 8, y: 8 },
            { tag: "one inside the margins", w: 1000, h: 700, ox: 0, oy: 0, px: 207, py: 59, x: 8, y: 8 },
            { tag: "send button at the bottom right", w: 1000, h: 700, ox: 0, oy: 0, px: 976, py: 676, x: 776, y: 624 },
            { tag: "at the right and bottom limits", w: 1000, h: 700, ox: 0, oy: 0, px: 992, py: 692, x: 792, y: 640 },
            { tag: "past the right and bottom limits", w: 1000, h: 700, ox: 0, oy: 0, px: 999, py: 699, x: 792, y: 640 },
            { tag: "past the window", w: 1000, h: 700, ox: 0, oy: 0, px: 5000, py: -400, x: 792, y: 8 },
            // Too small for both margins: the right and bottom ones win.
            { tag: "200 wide", w: 200, h: 700, ox: 0, oy: 0, px: 150, py: 400, x: -8, y: 348 },
            { tag: "60 high", w: 1000, h: 60, ox: 0, oy: 0, px: 500, py: 50, x: 300, y: 0 },
        ]
    }

    function test_placement(data) {
        open({ width: data.w, height: data.h, stage_x: data.ox, stage_y: data.oy, x: data.px, y: data.py })
        compare([subject.width, subject.height], [data.w, data.h])
        const panel = find("panel")
        compare([panel.x, panel.y, panel.width, panel.height], [data.x, data.y, 200, 52])
        const shadow = find("panel_shadow")
        compare([shadow.x, shadow.y, shadow.width, shadow.height], [data.x, data.y, 200, 52])
    }

    function test_resizing_moves_the_open_panel() {
        open({ x: 999, y: 699 })
        const panel = find("panel")
        compare([panel.x, panel.y], [792, 640])
        App.content_width = 600
        App.content_height = 400
        compare([panel.x, panel.y], [392, 340])
        App.content_width = 1400
        App.content_height = 1000
        compare([panel.x, panel.y], [799, 647])
    }

    function test_entry() {
        open()
        const entry = find("silent_send_entry")
        const label = findChild(entry, "label")
        const icon = findChild(entry, "icon")
        const fill = findChild(entry, "hover_fill")
        compare([entry.x, entry.y, entry.width, entry.height], [8, 8, 184, 36])
        compare(label.text, "Send without sound")
        compare([label.x, label.height, label.width], [36, 36, label.implicitWidth])
        compare(colour_text(label.color), "#29261f")
        compare(icon.name, "bell_off")
        compare([icon.x, icon.y, icon.width, icon.height], [12, 11, 14, 14])
        // Only the icon and the label are visible to assistive technology.
        compare(Probe.role(entry), "none")
        compare(Probe.role(label), "text")
        compare(Probe.name(label), "Send without sound")
        compare(Probe.role(icon), "image")
        compare(fill.color.a, 0)
        const at = centre_of(entry)
        mouseMove(fixture, at.x, at.y)
        compare(colour_text(fill.color), "#eeebe1")
        mouseMove(fixture, 5, 5)
        compare(fill.color.a, 0)
    }

    function test_entry_closes_then_sends_silently() {
        open()
        click_item(find("silent_send_entry"))
        compare(timeline.entries(), ["set send_menu_open=false", "call send_message(true)"])
        // The send handler empties the draft, not the menu.
        compare(App.draft_text, "quietly now")
    }

    function test_escape_closes_without_sending_and_other_keys_go_on() {
        open()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_S)
        compare(timeline.entries(), [])
        compare(passed_keys, [Qt.Key_Return, Qt.Key_Space, Qt.Key_S])
        keyClick(Qt.Key_Escape)
        compare(timeline.entries(), ["set send_menu_open=false"])
        compare(passed_keys.length, 3)
    }

    function test_clicks_on_the_panel_and_outside_data() {
        return [
            { tag: "top padding", x: 100, y: 4, closes: false },
            { tag: "right padding", x: 196, y: 26, closes: false },
            { tag: "bottom padding", x: 100, y: 48, closes: false },
            { tag: "just left", x: -1, y: 26, closes: true },
            { tag: "just below", x: 100, y: 52, closes: true },
            { tag: "far away", x: -300, y: -300, closes: true },
        ]
    }

    function test_clicks_on_the_panel_and_outside(data) {
        open({ x: 700, y: 500 })
        const at = find("panel").mapToItem(fixture, data.x, data.y)
        mouseClick(fixture, at.x, at.y)
        compare(timeline.entries(), data.closes ? ["set send_menu_open=false"] : [])
    }
}
