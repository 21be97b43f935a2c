import QtQuick
import Talvex
import TalvexTesting
import Talvex.updates

ProfileFixture {
    id: fixture
    name: "AboutDialog"

    Component { id: dialog_component; AboutDialog {} }

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.app_version = o.version !== undefined ? o.version : "0.3.1"
            App.release_key_id = o.key !== undefined ? o.key : "3f9a0c7d12e4b856"
            App.about_open = true
            if (setup)
                setup()
        }
        return make(dialog_component, o)
    }

    function test_texts_layout_and_accessibility() {
        open()
        const card = find("dialog_card")
        compare([card.width, card.x], [380, 310])
        const texts = [["product_name", "Talvex", 22, 700, "#29261f"], ["version_line", "Version 0.3.1", 13, Font.Normal, "#6e6a60"],
                       ["key_caption", "Release signing key (first 8 bytes)", 11, Font.Normal, "#6e6a60"],
                       ["fingerprint", "3f9a0c7d12e4b856…", 11, Font.Normal, "#6e6a60"]]
        for (const [name, text, size, weight, colour] of texts) {
            const item = find(name)
            compare([item.text, item.font.pixelSize, item.font.weight, colour_text(item.color), item.wrapMode],
                    [text, size, weight, colour, Text.NoWrap], name)
            compare([Probe.role(item), Probe.name(item)], ["text", text], name)
        }
        compare(find("fingerprint").font.family, "JetBrains Mono")
        compare(card.height, check_column(card, column_cells, 8))
        compare([find("spacer").height, find("column_filler").height, find("button_row").height], [8, Number.MIN_VALUE, 34])
        const close = find("close_button")
        const label = find("label", close)
        compare(box(close, find("button_row")), [Math.round(340 - close.width), 0, Math.round(label.implicitWidth + 40), 34])
        compare([label.text, label.font.pixelSize, label.font.weight, colour_text(label.color)], ["Close", 13, 600, "#ffffff"])
        compare([Probe.role(close), Probe.name(close)], ["button", "Close"])
        for (const item of [find("touch", close), find("spacer"), find("button_row"), card])
            compare(Probe.role(item), "none", item.objectName)
        verify(find("key_scope").activeFocus)
    }

    readonly property var column_cells: ["product_name", "version_line", "spacer", "key_caption", "fingerprint",
                                         "column_filler", "button_row"]

    // The default window and the narrowest one, less the title strip: the column's seven cells,
    // 8 apart, and Close at the right end of the last row.
    function test_geometry_at_window_sizes_data() {
        return [
            { tag: "default window", width: 920, height: 684 },
            { tag: "narrowest window", width: 720, height: 444 },
        ]
    }

    function test_geometry_at_window_sizes(data) {
        open({ width: data.width, height: data.height })
        const card = find("dialog_card")
        compare([card.width, card.x], [380, (data.width - 380) / 2])
        const preferred = check_column(card, column_cells, 8)
        // 20 + the cells' heights (spacer 8, filler 0, button row 34) + 6 × 8 + 20.
        const texts = ["product_name", "version_line", "key_caption", "fingerprint"]
            .reduce((sum, name) => sum + find(name).height, 0)
        compare(preferred, 20 + texts + 8 + 0 + 34 + 6 * 8 + 20)
        compare([card.height, card.y], [preferred, (data.height - preferred) / 2])
        const close = find("close_button")
        compare(box(close, find("button_row")), [Math.round(340 - close.width), 0, Math.round(find("label", close).implicitWidth + 40), 34])
        verify_inside_card(close, card)
    }

    function test_empty_values() {
        open({ version: "", key: "" })
        compare(find("version_line").text, "Version ")
        compare(find("fingerprint").text, "…")
        compare(Probe.name(find("fingerprint")), "…")
    }

    function test_long_version_stays_on_one_line() {
        open({ version: "0.3.1-" + "x".repeat(200) })
        const line = find("version_line")
        compare(line.lineCount, 1)
        compare(line.width, 340)
        verify(line.clip)
    }

    function test_ways_out_data() {
        return [
            { tag: "Close", how: "click", expected: ["call close_about()"] },
            { tag: "Escape right after opening", how: "escape", expected: ["call close_about()"] },
            { tag: "scrim", how: "scrim", expected: ["call close_about()"] },
            { tag: "Return on the focused Close", how: "tab_return", expected: ["call close_about()"] },
            { tag: "Space on the focused Close", how: "tab_space", expected: ["call close_about()"] },
            { tag: "Escape on the focused Close", how: "tab_escape", expected: ["call close_about()"] },
            { tag: "Return without focus on Close", how: "return", expected: [] },
            { tag: "click on the card", how: "card", expected: [] },
            { tag: "click on the fingerprint", how: "text", expected: [] },
        ]
    }

    function test_ways_out(data) {
        open()
        const card = find("dialog_card")
        const close = find("close_button")
        switch (data.how) {
        case "click": click_item(close); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "return": keyClick(Qt.Key_Return); break
        case "card": click_at(card, 8, card.height - 8); break
        case "text": click_item(find("fingerprint")); break
        default:
            keyClick(Qt.Key_Tab)
            compare(find("focus_ring", close).border.width, 2)
            keyClick(data.how === "tab_return" ? Qt.Key_Return : data.how === "tab_space" ? Qt.Key_Space : Qt.Key_Escape)
        }
        compare(timeline(), data.expected)
        compare(underneath_presses, 0)
    }

    function test_close_colours() {
        open()
        const close = find("close_button")
        const fill = find("fill", close)
        compare(colour_text(fill.color), "#c2613f")
        move_to(close)
        tryCompare(fill, "color", Qt.color("#ae5235"))
        const at = close.mapToItem(fixture, close.width / 2, close.height / 2)
        mousePress(fixture, at.x, at.y)
        tryCompare(fill, "color", Qt.color("#97492f"))
        mouseRelease(fixture, at.x, at.y)
    }

    function test_card_sizes_data() {
        return [
            { tag: "wide", w: 1000, h: 700, card_w: 380 },
            { tag: "420 wide", w: 420, h: 700, card_w: 380 },
            { tag: "300 wide", w: 300, h: 700, card_w: 260 },
        ]
    }

    function test_card_sizes(data) {
        open({ width: data.w, height: data.h })
        const card = find("dialog_card")
        compare([card.width, card.x], [data.card_w, (data.w - data.card_w) / 2])
    }

    function test_low_area_scrolls_to_close() {
        open({ height: 120 })
        const card = find("dialog_card")
        compare([card.height, card.y], [80, 20])
        mouseWheel(card, card.width / 2, card.height / 2, 0, -1200)
        click_item(find("close_button"))
        compare(timeline(), ["call close_about()"])
    }
}
