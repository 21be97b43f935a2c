import QtQuick
import QtTest
import Talvex
import TalvexTesting

NotificationsFixture {
    id: fixture
    name: "NotificationsPanel"

    // The list's entries top to bottom, by objectName.
    function sections() {
        return list_entries()
    }

    function section_names() {
        return sections().map(s => s.objectName)
    }

    function header_height() {
        return find("header_row").height
    }

    function test_empty_card() {
        open()
        compare(App.notification_count, 0)
        compare(in_card(find("panel")), [0, 0, 360, 132])
        compare([find("panel").x, find("panel").y], [12, 56])
        const card = find("panel")
        compare(colour_text(card.color), "#fbfaf6")
        compare(colour_text(card.border.color), "#dedace")
        compare([card.border.width, card.radius], [1, 11])
        const shadow = find("panel_shadow")
        compare([shadow.x, shadow.y, shadow.width, shadow.height], [12, 56, 360, 132])
        compare([shadow.visible, shadow.blur, shadow.offset_y], [true, 16, 6])
        // Its picture, drawn by the program's image provider, reaches 8 px past the card.
        const picture = shadow.children[0]
        tryCompare(picture, "status", Image.Ready)
        compare([picture.x, picture.y, picture.width, picture.height], [-8, -2, 376, 148])
        compare([picture.sourceSize.width, picture.sourceSize.height], [2 * (8 + 11) + 1, 2 * (8 + 11) + 1])
        compare([picture.border.left, picture.border.top, picture.border.right, picture.border.bottom], [19, 19, 19, 19])
        compare(maybe("count_pill"), null)
        // The hidden list keeps its 50 px cell at the bottom; the empty state gets the rest.
        const h = header_height()
        compare(in_card(find("header_row")), [12, 12, 336, h])
        compare(in_card(find("list_area")), [12, 70, 336, 50])
        compare(find("list_view").visible, false)
        compare(in_card(find("caught_up_column")), [12, 12 + h + 8, 336, 70 - 8 - (12 + h + 8)])
        const text = find("caught_up_text")
        compare(text.text, "You're all caught up")
        compare([text.font.pixelSize, colour_text(text.color)], [13, "#6e6a60"])
        compare(text.horizontalAlignment, Text.AlignHCenter)
        compare(text.x, 8)
        compare(text.width, 336 - 16)
        // Centred in the view's height.
        fuzzyCompare(text.y + text.height / 2, find("caught_up_column").height / 2, 0.5)
        compare(Probe.role(text), "text")
        compare(Probe.name(text), "You're all caught up")
    }

    function test_title_and_badge() {
        open({ chats: [chat("Ann", 3)] })
        const title = find("title_text")
        compare(title.text, "Notifications")
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [18, 700, "#29261f"])
        compare(title.verticalAlignment, Text.AlignVCenter)
        compare(Probe.role(title), "text")
        compare(Probe.name(title), "Notifications")
        compare(Probe.role(find("panel")), "none")
        compare(Probe.role(panel), "none")
        // The badge sits 8 px right of the title at the row's top; the spacer takes the rest.
        const pill = find("count_pill")
        const label = find("count_label")
        compare(label.text, "3")
        fuzzyCompare(pill.x, title.width + 8, 1)
        compare([pill.y, pill.height], [0, 20])
        compare(pill.width, label.implicitWidth + 16)
        compare(title.width, title.implicitWidth)
        compare(title.height, find("header_row").height)
        compare(find("header_row").height, Math.max(title.implicitHeight, 20))
        compare([colour_text(pill.color), pill.radius], ["#f2e3da", 999])
        compare([label.font.pixelSize, label.font.weight, colour_text(label.color)], [11, 700, "#c2613f"])
        compare(label.x, (pill.width - label.width) / 2)
        compare(label.y, (20 - label.height) / 2)
        compare(Probe.role(label), "text")
        compare(Probe.name(label), "3")
        const spacer = find("header_spacer")
        compare(spacer.x + spacer.width, 336)
    }

    function test_badge_count_data() {
        // The heading counts in full, the rows cap at "99+". A friend's unread messages are
        // counted up to 1,000 by the store (4,487 reach the panel as 1,000, `unread_capped`
        // set): a sum with such a chat in it reads as at least itself.
        return [
            { tag: "7 unread", o: { chats: [chat("Ann", 7)] }, text: "7", rows: ["7"] },
            { tag: "99 unread", o: { chats: [chat("Ann", 99)] }, text: "99", rows: ["99"] },
            { tag: "99 unread and a request", o: { chats: [chat("Ann", 99)], requests: [request("aa", "Bob")] },
              text: "100", rows: ["99"] },
            { tag: "100 unread over two chats", o: { chats: [chat("Ann", 60), chat("Bob", 40)] },
              text: "100", rows: ["60", "40"] },
            { tag: "131 unread from one friend", o: { chats: [chat("Ann", 131)] }, text: "131", rows: ["99+"] },
            { tag: "150 unread", o: { chats: [chat("Ann", 100), chat("Bob", 50)] }, text: "150", rows: ["99+", "50"] },
            { tag: "999 unread", o: { chats: [chat("Ann", 500), chat("Bob", 400), chat("Cat", 99)] },
              text: "999", rows: ["99+", "99+", "99"] },
            { tag: "999 unread from one friend", o: { chats: [chat("Ann", 999)] }, text: "999", rows: ["99+"] },
            { tag: "a chat at the cap and the backup reminder",
              o: { chats: [chat("Ann", 1000)], unread_capped: true, backup_reminder: true },
              text: "1001+", rows: ["99+"] },
            { tag: "a chat at the cap beside another",
              o: { chats: [chat("Ann", 1000), chat("Bob", 5)], unread_capped: true }, text: "1005+", rows: ["99+", "5"] },
        ]
    }

    function test_badge_count(data) {
        open(Object.assign({ window_height: 800, height: 800 }, data.o))
        const label = find("count_label")
        compare(label.text, data.text)
        compare(Probe.name(label), data.text)
        tryVerify(() => sections().filter(s => s.objectName === "row_rect").length === data.rows.length)
        compare(sections().filter(s => s.objectName === "row_rect").map(r => r.count_text), data.rows)
    }

    function test_badge_follows_its_count() {
        open({ chats: [chat("Ann", 150)] })
        compare(find("count_label").text, "150")
        const wide = find("count_pill").width
        App.unread_total = 7
        compare(find("count_label").text, "7")
        verify(find("count_pill").width < wide, "the badge shrinks with its number")
    }

    function test_card_width_data() {
        return [
            { tag: "wide", mobile: false, width: 1000, card: 360 },
            { tag: "narrow without the narrow layout", mobile: false, width: 300, card: 360 },
            { tag: "narrow layout, 300 wide", mobile: true, width: 300, card: 276 },
            { tag: "narrow layout, exactly 384", mobile: true, width: 384, card: 360 },
            { tag: "narrow layout, 383", mobile: true, width: 383, card: 359 },
            { tag: "narrow layout, wide", mobile: true, width: 1000, card: 360 },
        ]
    }

    function test_card_width(data) {
        open({ width: data.width, force_mobile: data.mobile, requests: [request("aa", "Ann")],
               backup_reminder: true })
        compare(panel.width, data.width)
        compare(find("panel").x, 12)
        compare(find("panel").width, data.card)
        compare(find("header_row").width, data.card - 24)
        compare(find("list_area").width, data.card - 24)
        for (const name of ["contact_request_banner", "backup_reminder_banner"]) {
            compare(find(name).width, data.card - 24)
            compare(find(name).x, 0)
        }
    }

    function test_card_height_data() {
        return [
            { tag: "nothing pending, tall window", window: 800, pending: false, card: 132 },
            { tag: "nothing pending, short window", window: 300, pending: false, card: 132 },
            { tag: "300 high", window: 300, pending: true, card: 204 },
            { tag: "400 high", window: 400, pending: true, card: 304 },
            { tag: "496 high", window: 496, pending: true, card: 400 },
            { tag: "600 high", window: 600, pending: true, card: 400 },
            { tag: "800 high", window: 800, pending: true, card: 400 },
        ]
    }

    function test_card_height(data) {
        open({ window_height: data.window, height: data.window, backup_reminder: data.pending })
        compare(panel.Window.height, data.window)
        compare(find("panel").height, data.card)
        compare(find("list_view").visible, data.pending)
        const h = header_height()
        if (data.pending) {
            // The list takes all that the header leaves.
            compare(maybe("caught_up_column"), null)
            compare(in_card(find("list_area")), [12, 12 + h + 8, 336, data.card - 24 - h - 8])
        } else {
            compare(in_card(find("list_area")), [12, data.card - 62, 336, 50])
        }
    }

    function test_sections_data() {
        const blocked = "update_blocked_banner", ready = "update_ready_banner"
        const downloading = "update_downloading_banner", backup = "backup_reminder_banner"
        const req = "contact_request_banner"
        return [
            { tag: "nothing", o: {}, sections: [], count: 0 },
            { tag: "only a friend request", o: { requests: [request("aa", "Ann")] }, sections: [req], count: 1 },
            { tag: "status while downloading", o: { update_state: 1, update_status: "refused" }, sections: [blocked], count: 1 },
            { tag: "status while ready", o: { update_state: 2, update_ready: true, update_status: "refused" }, sections: [blocked], count: 1 },
            { tag: "status with nothing staged", o: { update_status: "connect to release peer" }, sections: [blocked], count: 1 },
            // A notice belongs to the updates dialog: no alarm, no count.
            { tag: "a notice", o: { update_notice: "No release peer configured — auto-update disabled." }, sections: [], count: 0 },
            { tag: "failed check without status", o: { update_state: 3 }, sections: [], count: 0 },
            { tag: "ready flag at state 0", o: { update_ready: true }, sections: [ready], count: 1 },
            { tag: "state 2", o: { update_state: 2 }, sections: [ready], count: 1 },
            { tag: "ready flag while downloading", o: { update_state: 1, update_ready: true }, sections: [downloading], count: 1 },
            { tag: "downloading", o: { update_state: 1 }, sections: [downloading], count: 1 },
            { tag: "ready but snoozed", o: { update_state: 2, update_ready: true, update_snoozed: true }, sections: [], count: 0 },
            { tag: "snoozed while downloading", o: { update_state: 1, update_snoozed: true }, sections: [downloading], count: 1 },
            { tag: "backup reminder", o: { backup_reminder: true }, sections: [backup], count: 1 },
            { tag: "disk almost full", o: { room_low: true }, sections: ["room_low_banner"], count: 1 },
            { tag: "writes failing", o: { writes_failing: true }, sections: ["writes_failing_banner"], count: 1 },
            { tag: "two unread chats", o: { chats: [chat("Ann", 3), chat("Bob", 4)] },
              sections: ["header_text", "row_rect", "row_rect"], count: 7 },
            { tag: "everything at once",
              o: { chats: [chat("Ann", 1), chat("Bob", 2)], update_state: 2, update_ready: true,
                   backup_reminder: true, room_low: true, requests: [request("aa", "Ann"), request("bb", "")] },
              sections: ["header_text", "row_rect", "row_rect", ready, "room_low_banner", backup, req, req], count: 8 },
        ]
    }

    function test_sections(data) {
        open(Object.assign({ window_height: 800, height: 800 }, data.o))
        compare(App.notification_count, data.count)
        // The rows below the header are laid out once the header has its height.
        tryVerify(() => JSON.stringify(section_names()) === JSON.stringify(data.sections))
        compare(section_names(), data.sections)
        compare(maybe("count_pill") !== null, data.count > 0)
        compare(maybe("caught_up_column") !== null, data.count === 0)
        if (data.count > 0)
            compare(find("count_label").text, String(data.count))
        // Packed from the top, 8 px apart, every entry as wide as the list; chat rows 52 px. The
        // list places its rows once the header's column has laid itself out, a frame or more on.
        const view = find("list_view")
        const top = () => view.contentItem.mapToItem(view, 0, view.originY).y
        tryVerify(() => sections().every((s, i, all) => i === 0
                      || s.mapToItem(view, 0, 0).y === all[i - 1].mapToItem(view, 0, 0).y + all[i - 1].height + 8))
        let y = 0
        for (const s of sections()) {
            compare(s.mapToItem(view, 0, 0).y - top(), y, s.objectName)
            compare(s.mapToItem(view, 0, 0).x, 0)
            compare(s.width, 336)
            if (s.objectName === "row_rect")
                compare(s.height, 52)
            y += s.height + 8
        }
    }

    function test_sections_follow_the_root_while_open() {
        open({ update_state: 1, update_progress: 0.2 })
        const downloading = find("update_downloading_banner")
        App.update_progress = 0.5
        App.update_version = "1.2.3"
        compare(find("update_downloading_banner"), downloading, "the same banner stays")
        // Staged: the downloading banner gives way to the ready one.
        App.update_state = 2
        App.update_ready = true
        settle()
        compare(section_names(), ["update_ready_banner"])
        // A problem replaces it at once; "Got it" brings it back.
        App.update_status = "swap failed"
        settle()
        compare(section_names(), ["update_blocked_banner"])
        App.update_status = ""
        settle()
        compare(section_names(), ["update_ready_banner"])
        App.fill_model("contact_requests", [request("aa", "Ann"), request("bb", "Bob")])
        settle()
        compare(section_names(), ["update_ready_banner", "contact_request_banner", "contact_request_banner"])
        compare(find("count_label").text, "3")
        App.fill_model("contact_requests", [request("bb", "Bob")])
        App.update_snoozed = true
        settle()
        compare(section_names(), ["contact_request_banner"])
        compare(find("panel").height, 400)
        // Down to nothing: the badge goes, the empty state comes, the card shrinks.
        App.fill_model("contact_requests", [])
        settle()
        compare(maybe("count_pill"), null)
        verify(maybe("caught_up_column") !== null)
        compare(find("panel").height, 132)
        compare(find("list_view").visible, false)
        App.backup_reminder = true
        settle()
        compare(find("panel").height, 400)
        compare(maybe("caught_up_column"), null)
        compare(section_names(), ["backup_reminder_banner"])
    }

    function test_keys_data() {
        return [
            { tag: "letter", key: Qt.Key_A, passes: true },
            { tag: "arrow", key: Qt.Key_Down, passes: true },
            { tag: "Return", key: Qt.Key_Return, passes: true },
            { tag: "Space", key: Qt.Key_Space, passes: true },
            // The panel holds the focus: with nothing in it to focus, Tab stays put.
            { tag: "Tab", key: Qt.Key_Tab, passes: false },
            { tag: "Shift+Tab", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier, passes: false },
        ]
    }

    function test_keys(data) {
        open()
        verify(panel.activeFocus)
        keyClick(data.key, data.modifiers || Qt.NoModifier)
        compare(App.notifications_open, true)
        // Of Shift+Tab only the Shift key itself travels on.
        const passed = data.passes ? [data.key] : data.modifiers ? [Qt.Key_Shift] : []
        compare(passed_keys, passed)
        verify(panel.activeFocus)
        keyClick(Qt.Key_Escape)
        compare(App.notifications_open, false)
        compare(passed_keys, passed, "Escape is consumed")
        compare(call_names(), [])
    }

    function test_escape_from_a_focused_button_in_the_list() {
        open({ requests: [request("aa", "Ann")] })
        // The standard button takes the focus on its click; Escape still reaches the panel.
        click_item(find("reject_button"))
        verify(find("reject_button").activeFocus)
        keyClick(Qt.Key_Escape)
        compare(App.notifications_open, false)
    }

    function test_clicks_data() {
        // Points relative to the card's top-left corner.
        return [
            { tag: "beside the title", x: 250, y: 20, closes: false },
            { tag: "card corner", x: 1, y: 1, closes: false },
            { tag: "empty state", x: 180, y: 70, closes: false },
            { tag: "hidden list area", x: 180, y: 110, closes: false },
            { tag: "bottom-right inside", x: 358, y: 130, closes: false },
            { tag: "just left", x: -1, y: 60, closes: true },
            { tag: "just above", x: 100, y: -1, closes: true },
            { tag: "just right", x: 360, y: 60, closes: true },
            { tag: "just below", x: 100, y: 132, closes: true },
            { tag: "far away", x: 800, y: 500, closes: true },
        ]
    }

    function test_clicks(data) {
        open()
        const at = find("panel").mapToItem(fixture, data.x, data.y)
        mouseClick(fixture, at.x, at.y)
        compare(App.notifications_open, !data.closes)
        compare(call_names(), [])
    }

    function test_right_click_outside_does_not_close() {
        open()
        mouseClick(fixture, 800, 500, Qt.RightButton)
        compare(App.notifications_open, true)
    }

    function test_long_list_scrolls_under_a_fixed_header() {
        const chats = []
        for (let i = 0; i < 8; ++i)
            chats.push(chat("Friend " + i, 1))
        open({ window_height: 400, height: 400, chats: chats, backup_reminder: true,
               requests: [request("aa", "Ann"), request("bb", "Bob")] })
        compare(find("panel").height, 304)
        const view = find("list_view")
        verify(view.contentHeight > view.height)
        const flick = view
        compare(flick.contentY, flick.originY)
        const title_at = find("title_text").mapToItem(fixture, 0, 0).y
        const first = sections()[1]
        const first_at = first.mapToItem(fixture, 0, 0).y
        const middle = centre_of(view)
        mouseWheel(fixture, middle.x, middle.y, 0, -240)
        tryVerify(() => flick.contentY > flick.originY)
        compare(find("title_text").mapToItem(fixture, 0, 0).y, title_at)
        verify(first.mapToItem(fixture, 0, 0).y < first_at)
        // The last request banner can be reached.
        view.positionViewAtEnd()
        settle()
        const last = sections()[sections().length - 1]
        compare(last.objectName, "contact_request_banner")
        const bottom = last.mapToItem(view, 0, last.height).y
        verify(bottom <= view.height + 0.5, "the last entry fits in the view at the end")
    }

    // However many strangers ask, the panel makes the rows near its view only.
    function test_many_requests_make_few_rows() {
        const requests = []
        for (let i = 0; i < 10000; ++i)
            requests.push(request("id" + i, "Stranger " + i))
        open({ requests: requests })
        const view = find("list_view")
        compare(view.count, 10000)
        const made = list_entries().filter(e => e.objectName === "contact_request_banner")
        verify(made.length > 0)
        verify(made.length < 100, made.length + " request rows made")
        // By index: a row the view is still making for its cache has no place yet.
        compare(find("title_text", view.itemAtIndex(0)).text, "Stranger 0 wants to add you")
        view.positionViewAtEnd()
        settle()
        const at_end = list_entries().filter(e => e.objectName === "contact_request_banner")
        verify(at_end.length < 100, at_end.length + " request rows made at the end")
        compare(find("title_text", view.itemAtIndex(view.count - 1)).text, "Stranger 9999 wants to add you")
    }

    function test_many_unread_chats_make_few_rows() {
        const chats = []
        for (let i = 0; i < 10000; ++i)
            chats.push(chat("Friend " + i, 1))
        open({ chats: chats, requests: [request("aa", "Ann")] })
        const made = () => list_entries().filter(e => e.objectName === "row_rect")
        verify(made().length > 0)
        verify(made().length < 100, made().length + " chat rows made")
        compare(find("name_text", find("unread_list").itemAtIndex(0)).text, "Friend 0")
        // Scrolled to the end: the last chats and the request below them, still few rows.
        const view = find("list_view")
        view.positionViewAtEnd()
        settle()
        tryVerify(() => made().length > 0 && find("name_text", made()[made().length - 1]).text === "Friend 9999")
        verify(made().length < 100, made().length + " chat rows made at the end")
        compare(list_entries()[list_entries().length - 1].objectName, "contact_request_banner")
    }
}
