import QtQuick
import Talvex
import TalvexTesting
import Talvex.profile

ProfileFixture {
    id: fixture
    name: "ProfileMenu"

    Component { id: menu_component; ProfileMenu {} }

    readonly property string long_id: "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.own_endpoint_id = o.id !== undefined ? o.id : "abc123"
            App.username_registry_available = !!o.registry
            App.own_username_label = o.username_label || ""
            App.force_mobile = !!o.mobile
            App.profile_menu_open = true
            if (setup)
                setup()
        }
        return make(menu_component, o)
    }

    function visible_column_names() {
        const column = find("panel_column")
        const names = []
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i]
            if (child.visible)
                names.push(child.objectName)
        }
        return names
    }

    function test_entries_data() {
        // name, label, icon, icon colour, label colour, hover colour, role, accessible name
        return [
            { tag: "profile", entry: "profile_entry", label: "Profile", icon: "person", icon_colour: "#c2613f",
              label_colour: "#29261f", hover: "#eeebe1", role: "button", a11y: "Open your profile" },
            { tag: "invite", entry: "invite_entry", label: "Share invite (QR)", icon: "person_plus",
              icon_colour: "#c2613f", label_colour: "#29261f", hover: "#eeebe1", role: "button",
              a11y: "Share invite — show QR code" },
            { tag: "copy id", entry: "copy_id_entry", label: "Copy ID", icon: "copy", icon_colour: "#29261f",
              label_colour: "#29261f", hover: "#eeebe1", role: "none", a11y: "" },
            { tag: "nickname", entry: "nickname_entry", label: "Edit nickname", icon: "pencil",
              icon_colour: "#29261f", label_colour: "#29261f", hover: "#eeebe1", role: "none", a11y: "" },
            { tag: "set username", entry: "set_username_entry", label: "Set username", icon: "person_plus",
              icon_colour: "#29261f", label_colour: "#29261f", hover: "#eeebe1", role: "none", a11y: "" },
            { tag: "backup", entry: "backup_entry", label: "Show backup phrase", icon: "key",
              icon_colour: "#29261f", label_colour: "#29261f", hover: "#eeebe1", role: "none", a11y: "" },
            { tag: "about", entry: "about_entry", label: "About", icon: "info", icon_colour: "#29261f",
              label_colour: "#29261f", hover: "#eeebe1", role: "none", a11y: "" },
            { tag: "updates", entry: "updates_entry", label: "Updates", icon: "download", icon_colour: "#29261f",
              label_colour: "#29261f", hover: "#eeebe1", role: "button", a11y: "Open updates settings" },
            { tag: "sign out", entry: "sign_out_entry", label: "Sign out", icon: "sign_out", icon_colour: "#ac4533",
              label_colour: "#ac4533", hover: "#f6e2dc", role: "none", a11y: "" },
        ]
    }

    function test_entries(data) {
        open({ registry: true })
        const panel = find("panel")
        const entry = find(data.entry)
        const label = find("label", entry)
        const icon = find("icon", entry)
        compare(box(entry, panel)[0], 12)
        compare([entry.width, entry.height], [296, 32])
        compare(box(icon, entry), [12, 9, 14, 14])
        compare(icon.name, data.icon)
        compare(colour_text(icon.color), data.icon_colour)
        compare(box(label, entry), [36, 0, Math.round(label.implicitWidth), 32])
        compare(label.text, data.label)
        compare(label.font.pixelSize, 13)
        compare(colour_text(label.color), data.label_colour)
        compare(Probe.role(entry), data.role)
        if (data.role !== "none")
            compare(Probe.name(entry), data.a11y)
        compare(Probe.role(label), "text")
        compare(Probe.name(label), data.label)
        compare(Probe.role(icon), "image")
        compare(Probe.name(icon), "")
        compare(entry.cursorShape, Qt.PointingHandCursor)
        // A button entry offers the press (tst_accessible_elements checks what it does); any
        // other is not on the bus, so nothing can press it.
        compare(Probe.actions(entry), data.role === "button" ? ["Press"] : [])
        if (data.role !== "button") {
            verify(!Probe.press(entry))
            compare(App.calls().length, 0)
        }

        const fill = find("hover_fill", entry)
        compare(colour_text(fill.color), "#00000000")
        move_to(entry)
        compare(colour_text(fill.color), data.hover)
        mouseMove(fixture, 900, 650)
        compare(colour_text(fill.color), "#00000000")
        compare(App.calls().length, 0)
    }

    function test_only_the_entry_under_the_pointer_is_highlighted() {
        open({ registry: true })
        const names = ["profile_entry", "invite_entry", "copy_id_entry", "nickname_entry", "set_username_entry",
                       "backup_entry", "about_entry", "updates_entry", "sign_out_entry"]
        for (const over of names) {
            move_to(find(over))
            for (const n of names)
                compare(colour_text(find("hover_fill", find(n)).color) !== "#00000000", n === over, over + " / " + n)
        }
        // The gap under an entry highlights nothing.
        const gap = find("invite_entry")
        const at = gap.mapToItem(fixture, 40, 34)
        mouseMove(fixture, at.x, at.y)
        for (const n of names)
            compare(colour_text(find("hover_fill", find(n)).color), "#00000000", n)
    }

    function test_column_order_and_panel_height_data() {
        return [
            { tag: "no registry", registry: false, count: 12, rest: 327,
              order: ["header", "profile_entry", "separator_1", "invite_entry", "copy_id_entry", "separator_2",
                      "nickname_entry", "backup_entry", "about_entry", "updates_entry", "separator_3",
                      "sign_out_entry"] },
            { tag: "registry", registry: true, count: 13, rest: 363,
              order: ["header", "profile_entry", "separator_1", "invite_entry", "copy_id_entry", "separator_2",
                      "nickname_entry", "set_username_site", "backup_entry", "about_entry", "updates_entry",
                      "separator_3", "sign_out_entry"] },
        ]
    }

    function test_column_order_and_panel_height(data) {
        open({ registry: data.registry })
        compare(visible_column_names(), data.order)
        const panel = find("panel")
        compare([panel.x, panel.y, panel.width], [12, 56, 320])
        compare(colour_text(panel.color), "#fbfaf6")
        compare(colour_text(panel.border.color), "#dedace")
        compare([panel.border.width, panel.radius], [1, 11])
        verify(!find("panel_shadow").visible)
        const header = find("header")
        compare(panel.height, data.rest + header.height)
        // Stacked from 12 below the panel's top, 4 apart, each at x 12 and 296 wide.
        let y = 12
        for (const name of data.order) {
            const child = find(name)
            compare(box(child, panel), [12, y, 296, name === "header" ? Math.round(header.height)
                                                 : name.startsWith("separator") ? 1 : 32], name)
            y += child.height + 4
        }
        compare(y - 4 + 12, panel.height)
        for (const name of ["separator_1", "separator_2", "separator_3"])
            compare(colour_text(find(name).color), "#dedace")
    }

    function test_header() {
        open({ id: long_id })
        const header = find("header")
        const caption = find("caption")
        const id_text = find("id_text")
        compare(caption.text, "Your ID")
        compare(caption.font.pixelSize, 10)
        compare(colour_text(caption.color), "#6e6a60")
        compare(id_text.font.family, "JetBrains Mono")
        compare(id_text.font.pixelSize, 10)
        compare(colour_text(id_text.color), "#6e6a60")
        compare(box(caption, find("panel")), [16, 16, 288, Math.round(caption.height)])
        compare(box(id_text, header)[0], 4)
        compare(id_text.width, 288)
        compare(header.height, 4 + caption.height + 4 + id_text.height + 4)
        compare([Probe.role(caption), Probe.name(caption)], ["text", "Your ID"])
        compare([Probe.role(id_text), Probe.name(id_text)], ["text", long_id])
        compare(Probe.role(header), "none")
        compare(Probe.role(subject), "none")
        compare(Probe.role(find("panel")), "none")
        compare(Probe.role(find("separator_1")), "none")
    }

    function test_long_id_wraps_inside_the_word_and_the_panel_grows() {
        open({ id: "abc" })
        const id_text = find("id_text")
        const one_line = id_text.height
        const panel_height = find("panel").height
        compare(id_text.lineCount, 1)
        App.own_endpoint_id = long_id
        settle()
        verify(id_text.lineCount > 1, "lines: " + id_text.lineCount)
        compare(id_text.text, long_id)
        verify(!id_text.truncated)
        verify(id_text.contentWidth <= 288)
        compare(find("panel").height, panel_height + id_text.height - one_line)
    }

    function test_empty_id_shows_an_empty_line() {
        open({ id: "" })
        compare(find("id_text").text, "")
        compare(find("caption").text, "Your ID")
    }

    function test_panel_width_data() {
        return [
            { tag: "normal, narrow area", mobile: false, w: 300, panel: 320 },
            { tag: "normal, wide area", mobile: false, w: 1000, panel: 320 },
            { tag: "mobile 300", mobile: true, w: 300, panel: 276 },
            { tag: "mobile 344", mobile: true, w: 344, panel: 320 },
            { tag: "mobile 500", mobile: true, w: 500, panel: 320 },
        ]
    }

    function test_panel_width(data) {
        open({ mobile: data.mobile, width: data.w, registry: true })
        compare(find("panel").width, data.panel)
        for (const name of ["header", "profile_entry", "separator_2", "set_username_site", "sign_out_entry"])
            compare(find(name).width, data.panel - 24, name)
        const label = find("label", find("invite_entry"))
        compare(label.width, Math.round(label.implicitWidth) === label.width ? label.width : label.implicitWidth)
        compare([subject.width, subject.height], [data.w, 700])
    }

    function test_menu_follows_the_content_area() {
        open({ mobile: true, width: 500 })
        App.content_width = 280
        App.content_height = 200
        compare([subject.width, subject.height], [280, 200])
        compare([find("backdrop_area").width, find("backdrop_area").height], [280, 200])
        compare(find("panel").width, 256)
        // The panel keeps its corner and height and is not limited to the area.
        compare([find("panel").x, find("panel").y], [12, 56])
        verify(find("panel").height > 200)
    }

    function test_entry_hand_over_data() {
        return [
            { tag: "profile", entry: "profile_entry",
              expected: ["call close_profile_menu()", "set profile_dialog_open=true"] },
            { tag: "invite", entry: "invite_entry", expected: ["call close_profile_menu()", "call open_invite()"] },
            { tag: "copy id", entry: "copy_id_entry", expected: ["call copy_my_id()"] },
            { tag: "nickname", entry: "nickname_entry",
              expected: ["call close_profile_menu()", "call open_nickname_dialog()"] },
            { tag: "set username", entry: "set_username_entry",
              expected: ["call close_profile_menu()", "call open_username_dialog()"] },
            { tag: "backup", entry: "backup_entry",
              expected: ["call close_profile_menu()", "call open_backup_phrase()"] },
            { tag: "about", entry: "about_entry", expected: ["call close_profile_menu()", "call open_about()"] },
            { tag: "updates", entry: "updates_entry", expected: ["call close_profile_menu()", "call open_updates()"] },
            { tag: "sign out", entry: "sign_out_entry",
              expected: ["call close_profile_menu()", "set sign_out_open=true"] },
        ]
    }

    function test_entry_hand_over(data) {
        open({ registry: true })
        click_item(find(data.entry))
        compare(timeline(), data.expected)
        // The menu leaves its own flag to the handler; nothing reaches the screen underneath.
        compare(App.profile_menu_open, true)
        compare(underneath_presses, 0)
    }

    function test_escape_closes_and_other_keys_go_on() {
        open()
        verify(subject.activeFocus)
        const others = [Qt.Key_A, Qt.Key_Down, Qt.Key_Up, Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space]
        for (const key of others)
            keyClick(key)
        // Tab and Shift+Tab stay in the menu, whose entries take no focus.
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(subject.activeFocus)
        compare(timeline(), [])
        // Only the Shift key itself travels on.
        const passed = others.concat([Qt.Key_Shift])
        compare(passed_keys, passed)
        keyClick(Qt.Key_Escape)
        compare(timeline(), ["call close_profile_menu()"])
        compare(passed_keys, passed)
    }

    function test_clicks_on_the_panel_and_outside_data() {
        // Points relative to the panel (320 wide) in the menu without the set-username entry.
        return [
            { tag: "on the header", x: 100, y: 20, closes: false },
            { tag: "top padding", x: 100, y: 5, closes: false },
            { tag: "left padding", x: 5, y: 200, closes: false },
            { tag: "right padding", x: 314, y: 200, closes: false },
            { tag: "on a separator", separator: true, closes: false },
            { tag: "gap under profile", gap: "profile_entry", closes: false },
            { tag: "bottom padding", bottom: 5, closes: false },
            { tag: "just left", x: -1, y: 100, closes: true },
            { tag: "just above", x: 100, y: -1, closes: true },
            { tag: "just right", x: 320, y: 100, closes: true },
            { tag: "just below", bottom: -1, closes: true },
            { tag: "far away", x: 700, y: 500, closes: true },
        ]
    }

    function test_clicks_on_the_panel_and_outside(data) {
        open()
        const panel = find("panel")
        let x = data.x, y = data.y
        if (data.separator) {
            const s = find("separator_2")
            x = 100
            y = s.mapToItem(panel, 0, 0).y
        } else if (data.gap) {
            const e = find(data.gap)
            x = 100
            y = e.mapToItem(panel, 0, 0).y + 34
        } else if (data.bottom !== undefined) {
            x = 100
            y = panel.height - data.bottom
        }
        click_at(panel, x, y)
        compare(timeline(), data.closes ? ["call close_profile_menu()"] : [])
        compare(underneath_presses, 0)
    }

    function test_set_username_entry_follows_the_root() {
        open({ registry: false })
        const panel = find("panel")
        const without = panel.height
        compare(findChild(subject, "set_username_entry"), null)
        App.username_registry_available = true
        settle()
        const entry = find("set_username_entry")
        compare(find("label", entry).text, "Set username")
        compare(panel.height, without + 36)
        // Live label, same place.
        const place = box(entry, panel)
        App.own_username_label = "@alice"
        compare(find("label", entry).text, "@alice")
        compare(Probe.name(find("label", entry)), "@alice")
        compare(box(entry, panel), place)
        click_item(entry)
        compare(timeline(), ["call close_profile_menu()", "call open_username_dialog()"])
        App.username_registry_available = false
        settle()
        compare(findChild(subject, "set_username_entry"), null)
        compare(panel.height, without)
        compare(find("backup_entry").y, find("nickname_entry").y + 36)
    }

    function test_reopening_builds_a_fresh_menu() {
        open()
        move_to(find("about_entry"))
        compare(colour_text(find("hover_fill", find("about_entry")).color), "#eeebe1")
        mouseMove(fixture, 900, 650)
        subject.destroy()
        wait(0)
        open()
        verify(subject.activeFocus)
        compare(colour_text(find("hover_fill", find("about_entry")).color), "#00000000")
    }
}
