import QtQuick
import Talvex
import TalvexTesting
import Talvex.profile

ProfileFixture {
    id: fixture
    name: "ProfileDialog"

    Component { id: dialog_component; ProfileDialog {} }

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.own_nickname = o.nickname !== undefined ? o.nickname : "Ann"
            App.own_initial = o.initial !== undefined ? o.initial : "A"
            App.own_username = o.username || ""
            App.username_registry_available = !!o.registry
            App.profile_dialog_open = true
            if (setup)
                setup()
        }
        return make(dialog_component, o)
    }

    function card() {
        return find("dialog_card")
    }

    function colour_of(name, within) {
        return colour_text(find(name, within).color)
    }

    function test_looks_and_accessibility() {
        open({ registry: true })
        const c = card()
        const avatar = find("avatar")
        compare(box(avatar, c), [120, 24, 80, 80])
        compare([colour_text(avatar.color), avatar.radius, avatar.border.width], ["#97492f", 999, 0])
        const letter = find("avatar_letter")
        compare([letter.text, letter.font.pixelSize, letter.font.weight, colour_text(letter.color)], ["A", 28, 700, "#ffffff"])
        compare([letter.width, letter.height], [letter.implicitWidth, letter.implicitHeight])
        compare([letter.x, letter.y], [(80 - letter.width) / 2, (80 - letter.height) / 2])
        const name_line = find("name_line")
        compare([name_line.text, name_line.font.pixelSize, name_line.font.weight, colour_text(name_line.color)],
                ["Ann", 18, 700, "#29261f"])
        compare([name_line.horizontalAlignment, name_line.wrapMode], [Text.AlignHCenter, Text.NoWrap])
        compare(box(name_line, c), [0, 108, 320, Math.round(name_line.implicitHeight)])
        compare(colour_of("divider"), "#e8e5db")

        const row = find("edit_nickname_row")
        compare([row.radius, row.border.width], [7, 0])
        compare(box(find("icon", row), row), [16, 15, 14, 14])
        compare(find("icon", row).name, "pencil")
        compare(colour_of("icon", row), "#6e6a60")
        const label = find("label", row)
        compare(box(label, row), [44, 0, Math.round(label.implicitWidth), 44])
        compare([label.text, label.font.pixelSize, colour_text(label.color)], ["Edit nickname", 13, "#29261f"])
        compare(find("touch", row).cursorShape, Qt.PointingHandCursor)
        const username = find("username_button")
        compare(find("icon", username).name, "person")
        compare(colour_of("icon", username), "#6e6a60")
        compare(find("touch", username).cursorShape, Qt.PointingHandCursor)

        const close = find("close_button")
        compare(box(close, c), [276, 4, 40, 40])
        compare([close.radius, close.border.width], [7, 0])
        compare(box(find("close_icon"), close), [11, 11, 18, 18])
        compare(find("close_icon").name, "cross")
        compare(colour_of("close_icon"), "#6e6a60")
        compare(find("close_touch").cursorShape, Qt.PointingHandCursor)
        compare(box(find("close_scope"), close), [0, 0, 0, 40])
        compare(find("focus_ring").border.width, 0)
        compare(colour_text(find("focus_ring").border.color), "#c2613f")

        const exposed = [[name_line, "text", "Ann"], [letter, "text", "A"], [find("icon", row), "image", ""],
                         [label, "text", "Edit nickname"], [find("close_icon"), "image", ""],
                         [find("icon", username), "image", ""], [find("label", username), "text", "Set username"]]
        for (const [item, role, text] of exposed) {
            compare(Probe.role(item), role, item.objectName)
            compare(Probe.name(item), text, item.objectName)
        }
        for (const name of ["avatar", "edit_nickname_row", "close_button", "close_touch", "close_scope", "divider",
                            "username_button", "header"])
            compare(Probe.role(find(name)), "none", name)
        compare(Probe.role(find("touch", row)), "none")
        verify(find("key_scope").activeFocus)
    }

    function test_layout_data() {
        return [
            { tag: "no username, no registry", username: "", registry: false, actions: 60 },
            { tag: "registry, no username", username: "", registry: true, actions: 106 },
            { tag: "username, no registry", username: "alice", registry: false, actions: 60 },
            { tag: "username and registry", username: "alice", registry: true, actions: 106 },
        ]
    }

    function test_layout(data) {
        open({ username: data.username, registry: data.registry })
        const c = card()
        const name_height = find("name_line").height
        const line = findChild(subject, "username_line")
        compare(line !== null, data.username !== "")
        let header = 24 + 80 + 4 + name_height + 16
        if (line) {
            compare(box(line, c), [0, Math.round(108 + name_height + 4), 320, Math.round(line.implicitHeight)])
            header += 4 + line.height
        }
        compare(find("header").height, header)
        compare(box(find("divider"), c), [0, Math.round(header), 320, 1])
        compare(box(find("actions"), c), [0, Math.round(header + 1), 320, data.actions])
        compare(box(find("edit_nickname_row"), c), [8, Math.round(header + 1 + 8), 304, 44])
        const button = findChild(subject, "username_button")
        compare(button !== null, data.registry)
        if (button)
            compare(box(button, c), [8, Math.round(header + 1 + 8 + 44 + 2), 304, 44])
        compare(c.height, header + 1 + data.actions)
        compare([c.width, c.x, c.y], [320, 340, (700 - c.height) / 2])
    }

    function test_texts_data() {
        return [
            { tag: "empty nickname", nickname: "", initial: "?", name: "Unnamed" },
            { tag: "nickname of spaces", nickname: "   ", initial: " ", name: "   " },
            { tag: "markup stays text", nickname: "<b>Bea</b>", initial: "<", name: "<b>Bea</b>" },
        ]
    }

    function test_texts(data) {
        open({ nickname: data.nickname, initial: data.initial })
        compare(find("name_line").text, data.name)
        compare(Probe.name(find("name_line")), data.name)
        compare(find("avatar_letter").text, data.initial)
        compare(find("name_line").textFormat, Text.PlainText)
    }

    function test_long_nickname_stays_one_centred_line() {
        const long_name = "Bartholomew-Maximilian Featherstonehaugh of the Northern Reaches"
        open({ nickname: long_name })
        const name_line = find("name_line")
        compare(name_line.lineCount, 1)
        verify(name_line.implicitWidth > 320)
        compare(name_line.width, 320)
        compare(card().width, 320)
        compare(find("header").height, 24 + 80 + 4 + name_line.height + 16)
    }

    function test_username_shown_bare_and_followed_live() {
        open({ registry: true })
        const c = card()
        const without = c.height
        compare(findChild(subject, "username_line"), null)
        compare(find("label", find("username_button")).text, "Set username")
        App.own_username = "alice"
        settle()
        const line = find("username_line")
        compare([line.text, line.font.pixelSize, colour_text(line.color)], ["alice", 13, "#6e6a60"])
        compare([line.horizontalAlignment, line.wrapMode], [Text.AlignHCenter, Text.NoWrap])
        compare([Probe.role(line), Probe.name(line)], ["text", "alice"])
        compare(c.height, without + 4 + line.height)
        compare(find("label", find("username_button")).text, "Change username")
        App.own_username = "bob"
        compare(line.text, "bob")
        App.own_username = ""
        settle()
        compare(findChild(subject, "username_line"), null)
        compare(c.height, without)
        compare(find("label", find("username_button")).text, "Set username")
    }

    function test_registry_and_names_followed_live() {
        open()
        const c = card()
        const without = c.height
        compare(findChild(subject, "username_button"), null)
        App.username_registry_available = true
        settle()
        verify(findChild(subject, "username_button") !== null)
        compare(c.height, without + 46)
        App.username_registry_available = false
        settle()
        compare(findChild(subject, "username_button"), null)
        compare(c.height, without)
        App.own_nickname = "Cleo"
        App.own_initial = "C"
        compare(find("name_line").text, "Cleo")
        compare(find("avatar_letter").text, "C")
        App.own_nickname = ""
        compare(find("name_line").text, "Unnamed")
    }

    function test_ways_out_data() {
        const closed = ["set profile_dialog_open=false"]
        return [
            { tag: "Escape right after opening", how: "escape", expected: closed },
            { tag: "click on the scrim", how: "scrim", expected: closed },
            { tag: "close button click", how: "close", expected: closed },
            { tag: "Tab, Return", how: "tab", key: Qt.Key_Return, expected: closed },
            { tag: "Tab, Enter", how: "tab", key: Qt.Key_Enter, expected: closed },
            { tag: "Tab, Space", how: "tab", key: Qt.Key_Space, expected: closed },
            { tag: "Tab, Escape", how: "tab", key: Qt.Key_Escape, expected: closed },
            { tag: "Edit nickname", how: "row", row: "edit_nickname_row",
              expected: closed.concat(["call open_nickname_dialog()"]) },
            { tag: "Set username", how: "row", row: "username_button",
              expected: closed.concat(["call open_username_dialog()"]) },
            { tag: "Change username", how: "row", row: "username_button", username: "alice",
              expected: closed.concat(["call open_username_dialog()"]) },
            { tag: "click on the card's empty area", how: "card", expected: [] },
            { tag: "click on the name", how: "name", expected: [] },
            { tag: "click on the avatar", how: "avatar", expected: [] },
            { tag: "click beside the rows", how: "beside", expected: [] },
            { tag: "Return on the frame", how: "key", key: Qt.Key_Return, expected: [] },
            { tag: "Space on the frame", how: "key", key: Qt.Key_Space, expected: [] },
        ]
    }

    function test_ways_out(data) {
        open({ registry: true, username: data.username })
        const c = card()
        switch (data.how) {
        case "escape": keyClick(Qt.Key_Escape); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "close": click_item(find("close_button")); break
        case "tab": keyClick(Qt.Key_Tab); verify(find("close_scope").activeFocus); keyClick(data.key); break
        case "row": click_item(find(data.row)); break
        case "card": click_at(c, 20, 60); break
        case "name": click_item(find("name_line")); break
        case "avatar": click_item(find("avatar")); break
        case "beside": click_at(find("edit_nickname_row"), -4, 22); break
        case "key": keyClick(data.key); break
        }
        compare(timeline(), data.expected)
        compare(underneath_presses, 0)
    }

    function test_close_scope_passes_other_keys_on() {
        open()
        keyClick(Qt.Key_Tab)
        verify(find("close_scope").activeFocus)
        compare(find("focus_ring").border.width, 2)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Down)
        compare(timeline(), [])
        compare(passed_keys, [Qt.Key_A, Qt.Key_Down])
    }

    function test_clicking_close_never_shows_the_ring() {
        open()
        const ring = find("focus_ring")
        let widest = 0
        const watch = () => { widest = Math.max(widest, ring.border.width) }
        ring.border.widthChanged.connect(watch)
        click_item(find("close_button"))
        compare(timeline(), ["set profile_dialog_open=false"])
        compare(widest, 0)
        verify(!find("close_scope").activeFocus)
        ring.border.widthChanged.disconnect(watch)
    }

    function test_hover_colours_fade_data() {
        return [
            { tag: "Edit nickname row", target: "edit_nickname_row", over: "edit_nickname_row", hovered: "#eeebe1" },
            { tag: "username row", target: "username_button", over: "username_button", hovered: "#eeebe1" },
            { tag: "close button", target: "close_button", over: "close_button", hovered: "#eeebe1" },
            { tag: "close icon", target: "close_icon", over: "close_button", hovered: "#29261f", idle: "#6e6a60" },
        ]
    }

    function test_hover_colours_fade(data) {
        open({ registry: true })
        const target = find(data.target)
        const idle = data.idle || "#00000000"
        compare(colour_text(target.color), idle)
        move_to(find(data.over))
        // The change is animated: it has not arrived in the same instant.
        verify(colour_text(target.color) !== data.hovered)
        tryVerify(() => colour_text(target.color) === data.hovered)
        mouseMove(fixture, 5, 690)
        verify(colour_text(target.color) !== idle)
        tryVerify(() => colour_text(target.color) === idle)
    }

    function test_close_button_pressed_colour() {
        open()
        const close = find("close_button")
        const at = close.mapToItem(fixture, 20, 20)
        mouseMove(fixture, at.x, at.y)
        mousePress(fixture, at.x, at.y)
        tryVerify(() => colour_text(close.color) === "#e5e1d5")
        mouseRelease(fixture, at.x, at.y)
        tryVerify(() => colour_text(close.color) === "#eeebe1")
    }

    function test_card_in_small_areas() {
        open({ width: 300, registry: true })
        const c = card()
        compare([c.width, c.x], [260, 20])
        compare(box(find("close_button"), c), [216, 4, 40, 40])
        compare(find("avatar").mapToItem(c, 0, 0).x, 90)
        const preferred = c.height
        App.content_height = preferred
        settle()
        compare([c.height, c.y], [preferred - 40, 20])
        const scroller = find("dialog_scroll")
        compare(scroller.contentY, 0)
        mouseWheel(c, c.width / 2, c.height / 2, 0, -600)
        compare(scroller.contentY, 40)
        // The last row is reached by scrolling and still works.
        click_item(find("username_button"))
        compare(timeline(), ["set profile_dialog_open=false", "call open_username_dialog()"])
    }

    function test_reopening_starts_fresh() {
        open({ registry: true, height: 250 })
        move_to(find("edit_nickname_row"))
        mouseWheel(card(), 20, 20, 0, -600)
        keyClick(Qt.Key_Tab)
        mouseMove(fixture, 5, 690)
        subject.destroy()
        wait(0)
        open({ registry: true, height: 250 })
        compare(find("dialog_scroll").contentY, 0)
        compare(colour_of("edit_nickname_row"), "#00000000")
        compare(find("focus_ring").border.width, 0)
        verify(find("key_scope").activeFocus)
    }
}
