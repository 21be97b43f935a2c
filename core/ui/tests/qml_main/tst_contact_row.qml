import QtQuick
import QtTest
import Talvex
import TalvexTesting

// The rows of the friends list: what they show, their badges and what a click and a
// right-button press write.
MainFixture {
    name: "ContactRow"

    function row(n) {
        const found = findChild(find("contact_list"), "contact_row_" + n)
        verify(found !== null, "no row " + n)
        return found
    }

    function test_rows_follow_the_model() {
        make({ contacts: [contact("Ann"), contact("Bob"), contact("Cy")] })
        compare(find("contact_list").count, 3)
        compare(findChild(row(1), "contact_name").text, "Bob")
        compare(row(0).width, 228)
        compare(row(0).height, 56)
        App.fill_model("contacts", [])
        compare(find("contact_list").count, 0)
    }

    function test_click_selects_and_right_press_opens_the_row_menu() {
        make({ contacts: [contact("Ann"), contact("", { endpoint_id: "id-empty", muted: true })] })
        mouseClick(row(0), 100, 20)
        compare(App.calls(), [{ name: "select_chat", args: ["id-Ann"] }])
        // Clicking again sends it again.
        mouseClick(row(0), 100, 20)
        compare(App.call_count("select_chat"), 2)
        App.clear_calls()

        // The menu flag is written last, after the target and the pointer.
        const watcher = Qt.createQmlObject(
            "import QtQuick; import Talvex; Connections { property var seen: []; target: App; " +
            "function onChat_menu_openChanged() { seen.push([App.chat_menu_peer, App.chat_menu_name, " +
            "App.chat_menu_muted, App.chat_menu_x, App.chat_menu_y]) } }", this)
        const target = row(1)
        const at = target.mapToItem(null, 150, 30)
        mousePress(target, 150, 30, Qt.RightButton)
        mouseRelease(target, 150, 30, Qt.RightButton)
        compare(App.chat_menu_open, true)
        compare(App.chat_menu_peer, "id-empty")
        compare(App.chat_menu_name, "")
        compare(App.chat_menu_muted, true)
        compare([App.chat_menu_x, App.chat_menu_y], [at.x, at.y])
        compare(watcher.seen, [["id-empty", "", true, at.x, at.y]])
        compare(App.selected_contact, -1)
        compare(App.calls(), [])
        compare(App.contact_menu_open, false)
        watcher.destroy()
    }

    function test_display_name_and_preview() {
        make({ contacts: [contact("", { last_message: "" }), contact("<i>Eve</i>", { last_message: "<img src=x>", unread: 2 })] })
        compare(findChild(row(0), "contact_name").text, "Unnamed")
        compare(findChild(row(0), "contact_preview").text, "")
        const name = findChild(row(1), "contact_name")
        const preview = findChild(row(1), "contact_preview")
        compare(name.text, "<i>Eve</i>")
        compare(name.textFormat, Text.PlainText)
        compare(preview.textFormat, Text.PlainText)
        verify(Qt.colorEqual(preview.color, "#29261f"))
        verify(Qt.colorEqual(findChild(row(0), "contact_preview").color, "#6e6a60"))
    }

    // A Text draws the digit of a keycap, or the ‼ of ‼️, from the text font, so a preview
    // holding one is drawn by a PreviewText in the Text's place: one line in the Text's font and
    // colour, elided at the row's width by whole clusters and "…" as the Text elides (first
    // line only), and read out as the Text was. Every other preview is the plain Text alone.
    function test_previews_with_keycaps_data() {
        const menu = "press 1️⃣ to hear the menu again, or #️⃣ for more"
        return [
            { tag: "long, with keycaps", text: menu, elided: true },
            { tag: "long, with keycaps, beside a badge", text: menu, unread: 120, elided: true },
            { tag: "keycaps to the end", text: "1️⃣".repeat(30), elided: true },
            { tag: "keycaps without the selector to the end", text: "You: " + "#⃣".repeat(30), elided: true },
            { tag: "short, with a keycap", text: "1⃣ ok" },
            { tag: "a double exclamation", text: "ok ‼️" },
            { tag: "two lines", text: "1️⃣ one\ntwo", shown: "1️⃣ one…" },
            { tag: "long, plain", text: "last ".repeat(30), plain: true },
            { tag: "emoji with selectors", text: "❤️ ☺️ 🎉 ok", plain: true },
            { tag: "digits and signs", text: "call 112 # ‼ now", plain: true },
        ]
    }

    function test_previews_with_keycaps(data) {
        make({ contacts: [contact("Ann", { last_message: data.text, unread: data.unread || 0 })] })
        const text = findChild(row(0), "contact_preview")
        const site = findChild(row(0), "colour_preview_site")
        verify(text instanceof Text)
        compare(text.text, data.text)
        const read = Probe.nodes(row(0)).filter(node => node.role === "text").map(node => node.name)
        compare(read.slice(0, 3), ["A", "Ann", data.text])
        compare(read.length, data.unread ? 4 : 3)
        if (data.plain) {
            compare(site.active, false)
            compare(site.item, null)
            verify(text.visible)
            return
        }
        const shown = site.item
        verify(shown instanceof PreviewText)
        verify(!text.visible)
        const at = shown.mapToItem(row(0), 0, 0)
        const text_at = text.mapToItem(row(0), 0, 0)
        compare([at.x, at.y, shown.width, shown.height], [text_at.x, text_at.y, text.width, text.height])
        compare(shown.font, text.font)
        verify(Qt.colorEqual(shown.color, text.color))
        verify(shown.contentWidth > 0 && shown.contentWidth <= shown.width,
               shown.contentWidth + " drawn in " + shown.width)
        if (data.shown !== undefined) {
            compare(shown.shown_text, data.shown)
        } else if (!data.elided) {
            compare(shown.shown_text, data.text)
        } else {
            verify(shown.shown_text.endsWith("…"), shown.shown_text)
            const kept = shown.shown_text.slice(0, -1)
            verify(data.text.startsWith(kept), shown.shown_text)
            // Cut between clusters, not within a keycap, and no shorter than it has to be: the
            // cluster dropped last is at most two characters' width.
            verify(!/^[\uFE0F\u20E3]/.test(data.text.slice(kept.length)), shown.shown_text)
            verify(shown.width - shown.contentWidth < 2 * shown.font.pixelSize,
                   shown.contentWidth + " drawn in " + shown.width)
        }
    }

    function test_avatar_colours_data() {
        return [
            { tag: "0", index: 0, colour: "#c2613f" },
            { tag: "1", index: 1, colour: "#5c9a6b" },
            { tag: "2", index: 2, colour: "#c99a2e" },
            { tag: "3", index: 3, colour: "#6a6fb0" },
            { tag: "4", index: 4, colour: "#b0688a" },
            { tag: "7", index: 7, colour: "#b0688a" },
            { tag: "-1", index: -1, colour: "#b0688a" },
        ]
    }

    function test_avatar_colours(data) {
        make({ contacts: [contact("Ann", { color_index: data.index })] })
        verify(Qt.colorEqual(findChild(row(0), "avatar_circle").color, data.colour))
    }

    function test_selection_and_online_dot() {
        make({ contacts: [contact("Ann", { online: true }), contact("Bob", { online: true })], selected: 1 })
        const plain = row(0)
        const chosen = row(1)
        verify(Qt.colorEqual(findChild(chosen, "contact_name").color, "#c2613f"))
        verify(Qt.colorEqual(findChild(plain, "contact_name").color, "#29261f"))
        tryVerify(() => Qt.colorEqual(findChild(chosen, "row_background").color, "#f2e3da"))
        verify(Qt.colorEqual(findChild(chosen, "online_dot").border.color, "#f2e3da"))
        verify(Qt.colorEqual(findChild(plain, "online_dot").border.color, "#fbfaf6"))
        // Hover lightens an unselected row only; its dot keeps the sidebar's ring.
        mouseMove(plain, 100, 20)
        tryVerify(() => Qt.colorEqual(findChild(plain, "row_background").color, "#eeebe1"))
        verify(Qt.colorEqual(findChild(plain, "online_dot").border.color, "#fbfaf6"))
        mouseMove(chosen, 100, 20)
        tryVerify(() => Qt.colorEqual(findChild(chosen, "row_background").color, "#f2e3da"))
        App.fill_model("contacts", [contact("Ann", { online: false })])
        compare(findChild(row(0), "online_dot"), null)
    }

    function test_unread_badge_data() {
        return [
            { tag: "0", unread: 0, text: null },
            { tag: "negative", unread: -3, text: null },
            { tag: "1", unread: 1, text: "1" },
            { tag: "99", unread: 99, text: "99" },
            { tag: "100", unread: 100, text: "99+" },
            { tag: "12345", unread: 12345, text: "99+" },
        ]
    }

    function test_unread_badge(data) {
        make({ contacts: [contact("Ann", { unread: data.unread })] })
        const badge = findChild(row(0), "unread_badge")
        const column = findChild(row(0), "text_column")
        if (data.text === null) {
            compare(badge, null)
            compare(column.width, 228 - 70)
            return
        }
        verify(badge !== null)
        const label = findChild(badge, "badge_label")
        compare(label.text, data.text)
        compare(badge.height, 22)
        compare(badge.width, Math.max(label.implicitWidth + 12, 22))
        if (data.text.length === 1)
            compare(badge.width, 22)
        else
            verify(badge.width > 22)
        compare(column.width, 228 - 82 - badge.width)
        const site = findChild(row(0), "unread_badge_site")
        compare(site.x + site.width, 228 - 10)
        compare(site.y, 6)
    }

    function test_muted_icon() {
        make({ contacts: [contact("A very long name that certainly does not fit", { muted: true }), contact("Bob")] })
        const muted = row(0)
        const icon = findChild(muted, "muted_icon")
        verify(icon !== null)
        compare([icon.width, icon.height], [14, 14])
        const name = findChild(muted, "contact_name")
        verify(name.truncated)
        compare(name.width, 158 - 19)
        compare(findChild(row(1), "muted_icon"), null)
        compare(findChild(row(1), "contact_name").width, 158)
    }

    function test_only_visible_rows_exist() {
        const rows = []
        for (let i = 0; i < 500; ++i)
            rows.push(contact("Friend " + i))
        make({ contacts: rows })
        const list = find("contact_list")
        compare(list.count, 500)
        let created = 0
        const kids = list.contentItem.children
        for (let i = 0; i < kids.length; ++i)
            if (String(kids[i].objectName).startsWith("contact_row_"))
                ++created
        verify(created < 40, "rows created: " + created)
    }
}
