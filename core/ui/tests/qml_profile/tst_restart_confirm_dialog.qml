import QtQuick
import Talvex
import TalvexTesting
import Talvex.updates

ProfileFixture {
    id: fixture
    name: "RestartConfirmDialog"

    Component { id: dialog_component; RestartConfirmDialog {} }

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.restart_confirm_reason = o.reason !== undefined ? o.reason : "You have an unsent draft."
            App.restart_confirm_open = true
            if (setup)
                setup()
        }
        return make(dialog_component, o)
    }

    readonly property var column_cells: ["title", "explanation", "draft_line", "column_filler", "button_row"]

    // The default window and the narrowest one, less the title strip: five cells 12 apart, the
    // two buttons together at the right end of the last row, each at its own width.
    function test_geometry_at_window_sizes_data() {
        return [
            { tag: "default window", width: 920, height: 684 },
            { tag: "narrowest window", width: 720, height: 444 },
            { tag: "narrowest window, long reason", width: 720, height: 444,
              reason: "You're in a call and have an unsent draft. ".repeat(4) },
        ]
    }

    function test_geometry_at_window_sizes(data) {
        open({ width: data.width, height: data.height, reason: data.reason })
        const card = find("dialog_card")
        compare([card.width, card.x], [420, (data.width - 420) / 2])
        const preferred = check_column(card, column_cells, 12)
        const texts = ["title", "explanation", "draft_line"].reduce((sum, name) => sum + find(name).height, 0)
        // 20 + the cells' heights + four gaps of 12 + 20; the filler adds only its gap.
        compare(preferred, 20 + texts + 0 + find("button_row").height + 4 * 12 + 20)
        compare([card.height, card.y], [preferred, (data.height - preferred) / 2])
        const row = find("button_row")
        const restart = find("restart_button")
        const not_now = find("not_now_button")
        compare(box(restart, row), [Math.round(380 - restart.width), 0, Math.round(find("label", restart).implicitWidth + 40), 34])
        compare(Math.round(not_now.x + not_now.width + 8), Math.round(restart.x))
        verify(not_now.width >= not_now.implicitWidth)
        for (const item of [not_now, restart])
            verify_inside_card(item, card)
    }

    function test_texts_layout_and_accessibility() {
        open()
        const card = find("dialog_card")
        compare([card.width, card.x], [420, 290])
        const texts = [["title", "Restart now?", 18, 700, "#29261f"], ["explanation", "You have an unsent draft.", 12, Font.Normal, "#29261f"],
                       ["draft_line", "Your draft will be saved.", 11, Font.Normal, "#6e6a60"]]
        for (const [name, text, size, weight, colour] of texts) {
            const item = find(name)
            compare([item.text, item.font.pixelSize, item.font.weight, colour_text(item.color)], [text, size, weight, colour], name)
            compare([Probe.role(item), Probe.name(item)], ["text", text], name)
        }
        compare(find("explanation").wrapMode, Text.WordWrap)
        compare(card.height, check_column(card, column_cells, 12))
        compare(find("column_filler").height, Number.MIN_VALUE)
        const row = find("button_row")
        const restart = find("restart_button")
        const not_now = find("not_now_button")
        compare(box(restart, row), [Math.round(380 - restart.width), 0, Math.round(find("label", restart).implicitWidth + 40), 34])
        compare(box(not_now, row), [Math.round(380 - restart.width - 8 - not_now.width), 0, Math.round(not_now.width), Math.round(row.height)])
        compare([Probe.role(not_now), Probe.name(not_now)], ["button", "Not now"])
        compare([Probe.role(restart), Probe.name(restart)], ["button", "Restart now"])
        for (const item of [find("touch", restart), row, card])
            compare(Probe.role(item), "none", item.objectName)
        verify(find("key_scope").activeFocus)
    }

    function test_explanation_data() {
        return [
            { tag: "no reason", reason: "", shown: "Applying the update will close Talvex and relaunch." },
            { tag: "a call", reason: "You're currently in a call.", shown: "You're currently in a call." },
            { tag: "both", reason: "You're in a call and have an unsent draft.", shown: "You're in a call and have an unsent draft." },
        ]
    }

    function test_explanation(data) {
        open({ reason: data.reason })
        compare(find("explanation").text, data.shown)
        compare(find("draft_line").text, "Your draft will be saved.")
        App.restart_confirm_reason = "You have an unsent draft."
        compare(find("explanation").text, "You have an unsent draft.")
    }

    function test_keys_and_clicks_data() {
        return [
            { tag: "Not now", how: "not_now", expected: ["call dismiss_restart_confirm()"] },
            { tag: "Restart now", how: "restart", expected: ["call confirm_restart()"] },
            { tag: "Escape right after opening", how: "escape", expected: ["call dismiss_restart_confirm()"] },
            { tag: "scrim", how: "scrim", expected: ["call dismiss_restart_confirm()"] },
            { tag: "Return on the dialog", how: "return", expected: [] },
            { tag: "Space on the dialog", how: "space", expected: [] },
            { tag: "click on the card", how: "card", expected: [] },
            { tag: "Tab twice and Return", how: "tab_return", expected: ["call confirm_restart()"] },
            { tag: "Tab twice and Space", how: "tab_space", expected: ["call confirm_restart()"] },
            { tag: "Tab twice and Escape", how: "tab_escape", expected: ["call dismiss_restart_confirm()"] },
        ]
    }

    function test_keys_and_clicks(data) {
        open()
        const card = find("dialog_card")
        switch (data.how) {
        case "not_now": click_item(find("not_now_button")); break
        case "restart": click_item(find("restart_button")); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "return": keyClick(Qt.Key_Return); break
        case "space": keyClick(Qt.Key_Space); break
        case "card": click_at(card, 8, card.height - 8); break
        default:
            keyClick(Qt.Key_Tab)
            verify(find("not_now_button").activeFocus)
            keyClick(Qt.Key_Tab)
            compare(find("focus_ring", find("restart_button")).border.width, 2)
            keyClick(data.how === "tab_return" ? Qt.Key_Return : data.how === "tab_space" ? Qt.Key_Space : Qt.Key_Escape)
        }
        compare(timeline(), data.expected)
        compare(underneath_presses, 0)
    }

    function test_restart_colours() {
        open()
        const restart = find("restart_button")
        const fill = find("fill", restart)
        compare(colour_text(fill.color), "#c2613f")
        move_to(restart)
        tryCompare(fill, "color", Qt.color("#ae5235"))
        const at = restart.mapToItem(fixture, restart.width / 2, restart.height / 2)
        mousePress(fixture, at.x, at.y)
        tryCompare(fill, "color", Qt.color("#97492f"))
        mouseRelease(fixture, at.x, at.y)
    }

    function test_card_sizes_data() {
        return [
            { tag: "wide", w: 1000, card_w: 420 },
            { tag: "460 wide", w: 460, card_w: 420 },
            { tag: "300 wide", w: 300, card_w: 260 },
        ]
    }

    function test_card_sizes(data) {
        open({ width: data.w })
        compare(find("dialog_card").width, data.card_w)
    }

    function test_long_reason_wraps_and_low_area_scrolls() {
        open({ reason: "You have an unsent draft. ".repeat(12), height: 160 })
        verify(find("explanation").lineCount > 1)
        const card = find("dialog_card")
        compare([card.height, card.y], [120, 20])
        mouseWheel(card, card.width / 2, card.height / 2, 0, -2000)
        click_item(find("restart_button"))
        compare(timeline(), ["call confirm_restart()"])
    }
}
