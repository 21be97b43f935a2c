import QtQuick
import Talvex
import TalvexTesting
import Talvex.invite

ProfileFixture {
    id: fixture
    name: "InviteDialog"

    Component { id: dialog_component; InviteDialog {} }

    readonly property string explanation:
        "Send your friend the invite link below — opening it adds you. Or have them scan this QR, or copy your ID."
    readonly property string long_id: "8f3a".repeat(16)

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.invite_link = o.link !== undefined ? o.link : "talvex://add/" + long_id
            App.own_endpoint_id = o.id !== undefined ? o.id : long_id
            if (o.qr !== false)
                App.show_invite_qr(29)
            App.invite_open = true
            if (setup)
                setup()
        }
        return make(dialog_component, o)
    }

    function test_texts_looks_and_accessibility() {
        open()
        const card = find("dialog_card")
        compare([card.width, card.x], [360, 320])
        const texts = [["title", "Your invite", 18, 700, "#29261f"], ["explanation", explanation, 12, Font.Normal, "#6e6a60"],
                       ["link_label", "Invite link", 12, 600, "#29261f"],
                       ["link_text", "talvex://add/" + long_id, 11, Font.Normal, "#6e6a60"],
                       ["id_text", long_id, 11, Font.Normal, "#6e6a60"]]
        for (const [name, text, size, weight, colour] of texts) {
            const item = find(name)
            compare([item.text, item.font.pixelSize, item.font.weight, colour_text(item.color)],
                    [text, size, weight, colour], name)
            compare(item.horizontalAlignment, Text.AlignHCenter, name)
            compare([Probe.role(item), Probe.name(item)], ["text", text], name)
        }
        compare([find("link_text").font.family, find("id_text").font.family], ["JetBrains Mono", "JetBrains Mono"])
        const buttons = [["copy_link_button", "Copy invite link", "Copy invite link"],
                         ["copy_id_button", "Copy ID", "Copy ID"], ["done_button", "Close", "Done"]]
        for (const [name, label, caption] of buttons) {
            const button = find(name)
            compare([Probe.role(button), Probe.name(button)], ["button", label], name)
            compare([Probe.role(find("label", button)), Probe.name(find("label", button))], ["text", caption], name)
            compare(button.cursorShape, Qt.PointingHandCursor, name)
        }
        const qr = find("qr_image")
        compare([Probe.role(qr), Probe.name(qr)], ["image", ""])
        for (const name of ["qr_frame", "link_box", "button_row", "dialog_card"])
            compare(Probe.role(find(name)), "none", name)
        verify(find("key_scope").activeFocus)
    }

    // A 64-digit id and a link of one long word break inside the word and stay in their boxes.
    function test_layout_data() {
        return [
            { tag: "wide area", w: 1000, card_w: 360 },
            { tag: "area 360 wide", w: 360, card_w: 320 },
            { tag: "area 310 wide", w: 310, card_w: 270 },
        ]
    }

    function test_layout(data) {
        open({ width: data.w, height: 900 })
        const card = find("dialog_card")
        compare(card.width, data.card_w)
        const row_w = data.card_w - 40
        const order = ["title", "explanation", "qr_cell", "link_label", "link_box", "copy_link_button", "id_text", "button_row"]
        let y = 20
        for (const name of order) {
            const item = find(name)
            compare(box(item, card), [20, Math.round(y), row_w, Math.round(item.height)], name)
            y += item.height + 12
        }
        compare(card.height, y - 12 + 20)
        compare(box(find("qr_frame"), card)[2], 280)
        compare(box(find("qr_image"), find("qr_frame")), [20, 20, 240, 240])
        compare(find("copy_link_button").height, 40)
        const link = find("link_text")
        const id = find("id_text")
        for (const text of [link, id]) {
            verify(text.lineCount >= 2, text.objectName + " lines " + text.lineCount)
            verify(text.contentWidth <= text.width + 0.5, text.objectName + " runs past its box")
        }
        compare(find("link_box").height, link.implicitHeight + 16)
        compare(box(link, find("link_box")), [12, 8, row_w - 24, Math.round(link.implicitHeight)])
        const row = find("button_row")
        compare(box(find("copy_id_button"), row), [row_w - 214, 0, 110, 36])
        compare(box(find("done_button"), row), [row_w - 96, 0, 96, 36])
    }

    function test_values_follow_the_root_live() {
        open()
        const box_height = find("link_box").height
        App.invite_link = "talvex://add/@ann"
        App.own_endpoint_id = ""
        settle()
        compare(find("link_text").text, "talvex://add/@ann")
        verify(find("link_box").height < box_height)
        compare(find("id_text").text, "")
        compare(Probe.name(find("link_text")), "talvex://add/@ann")
    }

    // Each module stays a hard black or white square: no grey from a smoothing filter.
    function test_qr_code_is_drawn_sharp() {
        open()
        const qr = find("qr_image")
        compare([qr.status, qr.smooth, qr.fillMode], [Image.Ready, false, Image.PreserveAspectFit])
        waitForRendering(qr)
        const image = grabImage(fixture)
        const origin = qr.mapToItem(fixture, 0, 0)
        const grey = []
        for (let i = 0; i < 240; i += 3) {
            const c = image.pixel(origin.x + i, origin.y + i)
            const level = Math.round(c.r * 255)
            if (level !== 0 && level !== 255)
                grey.push(i + ":" + level)
        }
        compare(grey, [])
    }

    function test_no_qr_image_leaves_an_empty_frame() {
        open({ qr: false })
        compare(find("qr_image").source.toString(), "")
        compare(find("qr_frame").height, 280)
        click_item(find("copy_link_button"))
        compare(timeline(), ["call copy_invite_link()"])
    }

    function test_actions_data() {
        return [
            { tag: "Copy invite link", how: "copy_link", expected: ["call copy_invite_link()"] },
            { tag: "Copy ID", how: "copy_id", expected: ["call copy_my_id()"] },
            { tag: "Done", how: "done", expected: ["call close_invite()"] },
            { tag: "Escape right after opening", how: "escape", expected: ["call close_invite()"] },
            { tag: "click on the scrim", how: "scrim", expected: ["call close_invite()"] },
            { tag: "click on the QR code", how: "qr", expected: [] },
            { tag: "click on the link", how: "link", expected: [] },
            { tag: "click on the id", how: "id", expected: [] },
            { tag: "Return", how: "return", expected: [] },
            { tag: "a letter", how: "letter", expected: [] },
        ]
    }

    function test_actions(data) {
        open()
        switch (data.how) {
        case "copy_link": click_item(find("copy_link_button")); break
        case "copy_id": click_item(find("copy_id_button")); break
        case "done": click_item(find("done_button")); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "qr": click_item(find("qr_image")); break
        case "link": click_item(find("link_text")); break
        case "id": click_item(find("id_text")); break
        case "return": keyClick(Qt.Key_Return); break
        case "letter": keyClick(Qt.Key_C); break
        }
        compare(timeline(), data.expected)
        compare(App.invite_open, true)
        compare(underneath_presses, 0)
        compare(passed_keys, data.how === "return" ? [Qt.Key_Return] : data.how === "letter" ? [Qt.Key_C] : [])
    }

    function test_button_colours_data() {
        return [
            { tag: "Copy invite link", button: "copy_link_button", idle: "#c2613f", hovered: "#ae5235", pressed: "#97492f" },
            { tag: "Copy ID", button: "copy_id_button", idle: "#ffffff", hovered: "#eeebe1", pressed: "#eeebe1" },
            { tag: "Done", button: "done_button", idle: "#c2613f", hovered: "#ae5235", pressed: "#97492f" },
        ]
    }

    function test_button_colours(data) {
        open()
        const button = find(data.button)
        const face = () => colour_text(find("face", button).color)
        compare(face(), data.idle)
        move_to(button)
        compare(face(), data.hovered)
        const at = button.mapToItem(fixture, button.width / 2, button.height / 2)
        mousePress(fixture, at.x, at.y)
        compare(face(), data.pressed)
        mouseRelease(fixture, at.x, at.y)
        mouseMove(fixture, 5, 5)
        compare(face(), data.idle)
    }

    function test_low_area_scrolls_to_the_buttons() {
        open({ height: 300 })
        const card = find("dialog_card")
        compare([card.height, card.y], [260, 20])
        mouseWheel(card, card.width / 2, card.height / 2, 0, -2000)
        const row = find("button_row")
        compare(Math.round(row.mapToItem(card, 0, 0).y + row.height + 20), Math.round(card.height))
        click_item(find("copy_id_button"))
        compare(timeline(), ["call copy_my_id()"])
    }
}
