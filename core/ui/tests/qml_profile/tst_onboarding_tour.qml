import QtQuick
import Talvex
import TalvexTesting
import Talvex.tour

ProfileFixture {
    id: fixture
    name: "OnboardingTour"

    Component { id: tour_component; OnboardingTour {} }

    readonly property var titles: ["Set up your profile", "Add a friend", "How messages work"]
    readonly property var icons: ["person_plus", "speech_bubble", "warning"]

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.tour_step = o.step || 0
            App.tour_visible = true
            if (setup)
                setup()
        }
        return make(tour_component, o)
    }

    function bars() {
        return [1, 2, 3].map(k => colour_text(find("bar_" + k).color))
    }

    function test_layout_and_accessibility() {
        open({ height: 800 })
        const card = find("dialog_card")
        compare([card.width, card.x], [440, 280])
        const title = find("title")
        const body = find("body")
        compare(card.height, 212 + title.height + body.height)
        compare(card.y, (800 - card.height) / 2)
        const rows = [["step_indicator", 20, 4], ["icon_row", 36, 64], ["title", 112, title.height],
                      ["body", 124 + title.height, body.height], ["spacer", 136 + title.height + body.height, 8],
                      ["button_row", 156 + title.height + body.height, 36]]
        for (const [name, y, h] of rows)
            compare(box(find(name), card), [20, Math.round(y), 400, Math.round(h)], name)
        for (let k = 1; k <= 3; ++k)
            compare(box(find("bar_" + k), find("step_indicator")), [154 + 32 * (k - 1), 0, 28, 4], "bar " + k)
        compare(find("bar_1").radius, 2)
        compare(box(find("icon_badge"), find("icon_row")), [168, 0, 64, 64])
        compare([find("icon_badge").radius, colour_text(find("icon_badge").color)], [999, "#ffffff"])
        compare(box(find("step_icon"), find("icon_badge")), [18, 18, 28, 28])
        compare(colour_text(find("step_icon").color), "#c2613f")
        const row = find("button_row")
        compare(box(find("skip_button"), row), [0, 0, 84, 36])
        compare(box(find("row_filler"), row), [92, 0, 180, 36])
        compare(box(find("primary_button"), row), [280, 0, 120, 36])
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color), title.horizontalAlignment], [18, 700, "#29261f", Text.AlignHCenter])
        compare([body.font.pixelSize, colour_text(body.color), body.horizontalAlignment, body.wrapMode], [13, "#6e6a60", Text.AlignHCenter, Text.WordWrap])
        const skip_label = find("label", find("skip_button"))
        const primary_label = find("label", find("primary_button"))
        compare([skip_label.text, skip_label.font.pixelSize, skip_label.font.weight, colour_text(skip_label.color)], ["Skip", 13, Font.Normal, "#6e6a60"])
        compare([primary_label.font.pixelSize, primary_label.font.weight, colour_text(primary_label.color)], [13, 600, "#ffffff"])
        const named = [[title, "text", titles[0]], [body, "text", body.text], [find("step_icon"), "image", ""],
                       [find("skip_button"), "button", "Skip tutorial"], [skip_label, "text", "Skip"],
                       [find("primary_button"), "button", "Next"], [primary_label, "text", "Next"]]
        for (const [item, role, label] of named)
            compare([Probe.role(item), Probe.name(item)], [role, label], item.objectName)
        for (const name of ["step_indicator", "bar_1", "icon_badge", "button_row", "dialog_card"])
            compare(Probe.role(find(name)), "none", name)
        verify(find("key_scope").activeFocus)
    }

    function test_steps_data() {
        return [
            { tag: "step 0", step: 0, content: 0, bars: ["#c2613f", "#dedace", "#dedace"], label: "Next", announced: "Next", call: "next_tour_step" },
            { tag: "step 1", step: 1, content: 1, bars: ["#c2613f", "#c2613f", "#dedace"], label: "Next", announced: "Next", call: "next_tour_step" },
            { tag: "step 2", step: 2, content: 2, bars: ["#c2613f", "#c2613f", "#c2613f"], label: "Got it", announced: "Finish", call: "finish_tour" },
            { tag: "step 3", step: 3, content: 2, bars: ["#c2613f", "#c2613f", "#c2613f"], label: "Next", announced: "Next", call: "next_tour_step" },
            { tag: "step -1", step: -1, content: 2, bars: ["#dedace", "#dedace", "#dedace"], label: "Next", announced: "Next", call: "next_tour_step" },
        ]
    }

    function test_steps(data) {
        open({ step: data.step })
        compare(find("title").text, titles[data.content])
        compare(find("step_icon").name, icons[data.content])
        compare(bars(), data.bars)
        const primary = find("primary_button")
        compare([find("label", primary).text, Probe.name(primary)], [data.label, data.announced])
        click_item(primary)
        compare(timeline(), ["call " + data.call + "()"])
    }

    function test_texts_follow_the_step() {
        open()
        const body = find("body")
        compare(body.text, "Tap your avatar (the circle with your initial in the top-left) to open your profile menu — see your ID, change your nickname, or sign out.")
        App.tour_step = 1
        compare(body.text, "Tap “Add friend” in the bottom-left. Paste your friend's endpoint ID (a long hex string they send you). They paste yours on their side. Both apps must be running for the handshake.")
        const height_1 = find("dialog_card").height
        App.tour_step = 2
        compare(body.text, "Talvex is peer-to-peer — there's no server. Messages reach the other person only while both apps are online. If they're offline, your message waits in the queue until they reconnect.")
        compare(Probe.name(body), body.text)
        verify(body.lineCount > 1)
        settle()
        verify(find("dialog_card").height >= height_1 - 1)
    }

    function test_ways_out_data() {
        return [
            { tag: "Skip", how: "skip", expected: ["call skip_tour()"] },
            { tag: "Escape right after opening", how: "escape", expected: ["call skip_tour()"] },
            { tag: "Escape with Shift", how: "shift_escape", expected: ["call skip_tour()"] },
            { tag: "scrim", how: "scrim", expected: ["call skip_tour()"] },
            { tag: "click on the card", how: "card", expected: [] },
            { tag: "Return", how: "return", expected: [] },
            { tag: "Space", how: "space", expected: [] },
            { tag: "Tab then Return", how: "tab", expected: [] },
        ]
    }

    function test_ways_out(data) {
        open()
        const card = find("dialog_card")
        switch (data.how) {
        case "skip": click_item(find("skip_button")); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "shift_escape": keyClick(Qt.Key_Escape, Qt.ShiftModifier); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "card": click_at(card, 8, card.height - 8); break
        case "return": keyClick(Qt.Key_Return); break
        case "space": keyClick(Qt.Key_Space); break
        case "tab": keyClick(Qt.Key_Tab); keyClick(Qt.Key_Return); break
        }
        compare(timeline(), data.expected)
        compare(underneath_presses, 0)
    }

    function test_button_colours() {
        open()
        const skip = find("skip_button")
        const primary = find("primary_button")
        compare(colour_text(find("face", skip).color), "#00000000")
        move_to(skip)
        compare(colour_text(find("face", skip).color), "#eeebe1")
        compare(colour_text(find("face", primary).color), "#c2613f")
        move_to(primary)
        compare(colour_text(find("face", primary).color), "#ae5235")
        const at = primary.mapToItem(fixture, primary.width / 2, primary.height / 2)
        mousePress(fixture, at.x, at.y)
        compare(colour_text(find("face", primary).color), "#97492f")
        mouseRelease(fixture, at.x, at.y)
    }

    function test_small_areas_data() {
        return [
            { tag: "400 wide", w: 400, h: 800, card_w: 360 },
            { tag: "300 high", w: 1000, h: 300, card_w: 440 },
        ]
    }

    function test_small_areas(data) {
        open({ width: data.w, height: data.h, step: 2 })
        const card = find("dialog_card")
        compare(card.width, data.card_w)
        compare(find("bar_1").width, 28)
        compare(find("icon_badge").width, 64)
        if (data.h === 300) {
            compare([card.height, card.y], [260, 20])
            mouseWheel(card, card.width / 2, card.height / 2, 0, -2000)
            click_item(find("primary_button"))
            compare(timeline(), ["call finish_tour()"])
        }
    }
}
