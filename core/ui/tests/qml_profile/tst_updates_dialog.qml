import QtQuick
import Talvex
import TalvexTesting
import Talvex.updates

ProfileFixture {
    id: fixture
    name: "UpdatesDialog"

    Component { id: dialog_component; UpdatesDialog {} }

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.current_version = o.current !== undefined ? o.current : "0.3.1"
            App.latest_version_label = o.latest !== undefined ? o.latest : "0.3.1"
            App.last_checked_label = o.checked !== undefined ? o.checked : "5 min ago"
            App.release_channel = o.channel !== undefined ? o.channel : "stable"
            App.update_checking = !!o.checking
            App.update_ready = !!o.ready
            App.update_state = o.state || 0
            App.force_mobile = !!o.mobile
            App.updates_open = true
            if (setup)
                setup()
        }
        return make(dialog_component, o)
    }

    readonly property var column_cells: ["header_row", "top_divider", "version_columns", "last_checked_row",
                                         "lower_divider", "channel_caption", "channel_row", "column_filler", "button_row"]

    function colour_of(name, within) {
        return colour_text(find(name, within).color)
    }

    function test_layout_and_accessibility() {
        open()
        const card = find("dialog_card")
        compare([card.width, card.x], [460, 270])
        compare(card.height, check_column(card, column_cells, 12))
        compare(find("column_filler").height, Number.MIN_VALUE)
        compare([find("top_divider").height, find("channel_row").height], [1, 32])
        compare(colour_of("top_divider"), "#dedace")
        compare(box(find("header_icon"), find("header_row")), [0, 0, 18, 18])
        compare(box(find("clock_icon"), find("last_checked_row")), [0, 0, 14, 14])
        compare(box(find("stable_segment"), find("channel_row")), [0, 0, 100, 32])
        compare(box(find("beta_segment"), find("channel_row")), [108, 0, 100, 32])
        const current = find("current_version_column")
        const latest = find("latest_known_column")
        compare(current.width, latest.width)
        compare(latest.x, current.width + 8)
        const row = find("button_row")
        compare(box(find("check_now_button"), row), [0, 0, 130, 32])
        compare(box(find("refresh_icon"), find("check_now_button")), [8, 0, 12, 12])
        const close = find("close_button")
        compare(Math.round(close.x + close.width), 420)
        const title = find("title")
        compare([title.text, title.font.pixelSize, title.font.weight, colour_text(title.color)], ["Updates", 18, 700, "#29261f"])
        const named = [["title", "text", "Updates"], ["current_version_caption", "text", "Current version"],
                       ["current_version_value", "text", "0.3.1"], ["latest_known_caption", "text", "Latest known"],
                       ["latest_known_value", "text", "0.3.1"], ["last_checked_text", "text", "Last checked: 5 min ago"],
                       ["channel_caption", "text", "Release channel"],
                       ["stable_segment", "button", "Select stable update channel"],
                       ["beta_segment", "button", "Select beta update channel"],
                       ["check_now_button", "button", "Check for updates now"], ["close_button", "button", "Close"],
                       ["header_icon", "image", ""], ["clock_icon", "image", ""], ["refresh_icon", "image", ""]]
        for (const [name, role, label] of named)
            compare([Probe.role(find(name)), Probe.name(find(name))], [role, label], name)
        compare(Probe.name(find("label", find("stable_segment"))), "Stable")
        compare(Probe.name(find("label", find("beta_segment"))), "Beta")
        compare(Probe.name(find("label", find("check_now_button"))), "Check now")
        for (const name of ["top_divider", "version_columns", "button_row", "row_filler", "dialog_card"])
            compare(Probe.role(find(name)), "none", name)
        compare(find("restart_slot").item, null)
        verify(find("key_scope").activeFocus)
    }

    function test_values_and_fallbacks_data() {
        return [
            { tag: "all empty", current: "", latest: "", checked: "",
              shown: ["unknown", "—", "#29261f", "Last checked: never"] },
            { tag: "up to date", current: "0.3.1", latest: "0.3.1", checked: "just now",
              shown: ["0.3.1", "0.3.1", "#29261f", "Last checked: just now"] },
            { tag: "newer known", current: "0.3.1", latest: "0.4.0", checked: "2 h ago",
              shown: ["0.3.1", "0.4.0", "#ae5235", "Last checked: 2 h ago"] },
            { tag: "spelled differently", current: "0.3.1", latest: "v0.3.1", checked: "never",
              shown: ["0.3.1", "v0.3.1", "#ae5235", "Last checked: never"] },
            { tag: "unknown running version", current: "", latest: "0.4.0", checked: "",
              shown: ["unknown", "0.4.0", "#ae5235", "Last checked: never"] },
        ]
    }

    function test_values_and_fallbacks(data) {
        open({ current: data.current, latest: data.latest, checked: data.checked })
        compare([find("current_version_value").text, find("latest_known_value").text, colour_of("latest_known_value"),
                 find("last_checked_text").text], data.shown)
        compare(Probe.name(find("latest_known_value")), data.shown[1])
        const texts = [["current_version_caption", 11, "#6e6a60"], ["current_version_value", 13, "#29261f"],
                       ["latest_known_caption", 11, "#6e6a60"], ["last_checked_text", 11, "#6e6a60"],
                       ["channel_caption", 11, "#6e6a60"]]
        for (const [name, size, colour] of texts)
            compare([find(name).font.pixelSize, colour_of(name)], [size, colour], name)
    }

    function test_channel_segments_data() {
        return [
            { tag: "stable", channel: "stable", stable: ["#c2613f", "#ffffff"], beta: ["#fbfaf6", "#29261f"] },
            { tag: "beta", channel: "beta", stable: ["#fbfaf6", "#29261f"], beta: ["#c2613f", "#ffffff"] },
            { tag: "Beta (capital)", channel: "Beta", stable: ["#fbfaf6", "#29261f"], beta: ["#fbfaf6", "#29261f"] },
            { tag: "empty", channel: "", stable: ["#fbfaf6", "#29261f"], beta: ["#fbfaf6", "#29261f"] },
        ]
    }

    function test_channel_segments(data) {
        open({ channel: data.channel })
        for (const [name, expected] of [["stable_segment", data.stable], ["beta_segment", data.beta]]) {
            const segment = find(name)
            compare([colour_of("body", segment), colour_of("label", segment)], expected, name)
            compare([find("body", segment).radius, find("body", segment).border.width, colour_text(find("body", segment).border.color)],
                    [7, 1, "#dedace"])
        }
        click_item(find("beta_segment"))
        click_item(find("stable_segment"))
        click_item(find("beta_segment"))
        compare(timeline(), ["call set_update_channel(beta)", "call set_update_channel(stable)", "call set_update_channel(beta)"])
        // The selection moves only when the controller sets the channel.
        compare(App.release_channel, data.channel)
    }

    function test_segment_hover() {
        open({ channel: "stable" })
        move_to(find("beta_segment"))
        compare(colour_of("body", find("beta_segment")), "#eeebe1")
        move_to(find("stable_segment"))
        compare(colour_of("body", find("stable_segment")), "#c2613f")
        compare(colour_of("body", find("beta_segment")), "#fbfaf6")
    }

    function test_check_now() {
        open()
        const button = find("check_now_button")
        compare([find("label", button).text, colour_of("body", button)], ["Check now", "#fbfaf6"])
        move_to(button)
        compare(colour_of("body", button), "#eeebe1")
        click_item(button)
        compare(timeline(), ["call check_for_updates()"])
        App.clear_calls()
        App.update_checking = true
        compare([find("label", button).text, colour_of("body", button), button.enabled], ["Checking…", "#fbfaf6", false])
        compare(Probe.name(find("label", button)), "Checking…")
        click_item(button)
        compare(timeline(), [])
        App.update_checking = false
        compare(find("label", button).text, "Check now")
        click_item(button)
        compare(timeline(), ["call check_for_updates()"])
    }

    // A notice takes a wrapping line under the last-checked row; without one the row is gone.
    function test_notice_line() {
        open()
        const notice = find("update_notice")
        verify(!notice.visible)
        const text = "No release peer configured — auto-update disabled."
        App.update_notice = text
        settle()
        const card = find("dialog_card")
        const checked = find("last_checked_row")
        verify(notice.visible)
        const below = box(checked, card)[1] + checked.height + 12
        compare(box(notice, card), [20, Math.round(below), 420, Math.round(notice.height)])
        compare(box(find("lower_divider"), card)[1], Math.round(below + notice.height + 12))
        compare([notice.text, notice.font.pixelSize, colour_text(notice.color), notice.wrapMode],
                [text, 11, "#6e6a60", Text.Wrap])
        compare([Probe.role(notice), Probe.name(notice)], ["text", text])
        App.update_notice = "a notice long enough to need a second line in a card that is four hundred and twenty pixels wide"
        settle()
        verify(notice.lineCount > 1)
        App.update_notice = ""
        settle()
        verify(!notice.visible)
    }

    function test_restart_button_appears_only_when_staged_data() {
        return [
            { tag: "nothing staged", state: 0, ready: false, shown: false },
            { tag: "state ready", state: 2, ready: false, shown: true },
            { tag: "staged, downloading state", state: 1, ready: true, shown: true },
            { tag: "staged, state 3", state: 3, ready: true, shown: true },
            { tag: "state 3 only", state: 3, ready: false, shown: false },
        ]
    }

    function test_restart_button_appears_only_when_staged(data) {
        open({ state: data.state, ready: data.ready })
        const slot = find("restart_slot")
        compare(slot.item !== null, data.shown)
        if (!data.shown)
            return
        const button = slot.item
        mouseMove(fixture, 5, 5)
        compare(box(button, find("button_row")), [138, 0, 150, 32])
        compare([Probe.role(button), Probe.name(button)], ["button", "Restart to apply staged update"])
        const label = find("label", button)
        compare([label.text, label.font.pixelSize, label.font.weight, colour_text(label.color)], ["Restart to apply", 12, 700, "#ffffff"])
        compare([Probe.role(label), Probe.name(label)], ["text", "Restart to apply"])
        compare(colour_of("face", button), "#c2613f")
        move_to(button)
        compare(colour_of("face", button), "#ae5235")
        click_item(button)
        click_item(button)
        compare(timeline(), ["call restart_to_update()", "call restart_to_update()"])
        App.update_state = 0
        App.update_ready = false
        settle()
        compare(slot.item, null)
    }

    function test_narrow_layout_widths() {
        open({ mobile: true, ready: true })
        compare(find("check_now_button").width, 110)
        compare(box(find("restart_slot").item, find("button_row")), [118, 0, 124, 32])
        App.force_mobile = false
        settle()
        compare(find("check_now_button").width, 130)
        compare(find("restart_slot").item.width, 150)
    }

    // The default window and the narrowest one, 920 x 720 and 720 x 480 less the title strip:
    // the card keeps its width, and with an update staged every button of the last row keeps
    // its own width inside the card.
    function test_geometry_at_window_sizes_data() {
        return [
            { tag: "default window", width: 920, height: 684 },
            { tag: "narrowest window", width: 720, height: 444 },
            { tag: "narrowest window, narrow layout", width: 720, height: 444, mobile: true },
            { tag: "narrowest window, beta, checking", width: 720, height: 444, channel: "beta", checking: true },
        ]
    }

    function test_geometry_at_window_sizes(data) {
        open({ width: data.width, height: data.height, mobile: data.mobile, ready: true, channel: data.channel,
               checking: data.checking })
        const card = find("dialog_card")
        compare([card.width, card.x], [460, (data.width - 460) / 2])
        const preferred = check_column(card, column_cells, 12)
        compare([card.height, card.y], [preferred, (data.height - preferred) / 2])
        const row = find("button_row")
        const close = find("close_button")
        // As high as the tallest of its cells: 32, or the standard button's own height.
        compare(row.height, Math.max(32, close.implicitHeight))
        const check_width = data.mobile ? 110 : 130
        const restart = find("restart_slot").item
        compare(box(find("check_now_button"), row), [0, 0, check_width, 32])
        compare(box(restart, row), [check_width + 8, 0, data.mobile ? 124 : 150, 32])
        const label = find("label", restart)
        verify(label.x >= 0 && label.x + label.width <= restart.width, "label cut at " + label.x)
        verify(close.width >= close.implicitWidth)
        compare([Math.round(close.x + close.width), close.y, close.height], [Math.round(row.width), 0, row.height])
        verify(close.x >= restart.x + restart.width + 16)
        for (const item of [find("check_now_button"), restart, close])
            verify_inside_card(item, card)
    }

    function test_ways_out_data() {
        return [
            { tag: "Close", how: "close", expected: ["call close_updates()"] },
            { tag: "Escape right after opening", how: "escape", expected: ["call close_updates()"] },
            { tag: "scrim", how: "scrim", expected: ["call close_updates()"] },
            { tag: "click on the card", how: "card", expected: [] },
            { tag: "click on a value", how: "value", expected: [] },
            { tag: "Return", how: "return", expected: [] },
        ]
    }

    function test_ways_out(data) {
        open()
        const card = find("dialog_card")
        switch (data.how) {
        case "close": click_item(find("close_button")); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "card": click_at(card, 8, card.height - 8); break
        case "value": click_item(find("latest_known_value")); break
        case "return": keyClick(Qt.Key_Return); break
        }
        compare(timeline(), data.expected)
        compare(underneath_presses, 0)
    }

    function test_small_areas() {
        open({ width: 400 })
        compare(find("dialog_card").width, 360)
        compare(find("button_row").width, 320)
        open({ height: 200, ready: true })
        const card = find("dialog_card")
        compare([card.height, card.y], [160, 20])
        mouseWheel(card, card.width / 2, card.height / 2, 0, -2000)
        click_item(find("restart_slot").item)
        compare(timeline(), ["call restart_to_update()"])
    }
}
