import QtQuick
import QtTest
import Talvex
import TalvexTesting

NotificationsFixture {
    id: fixture
    name: "ContactRequestBanner"

    readonly property string id_a: "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"
    readonly property string id_b: "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100"

    function banners() {
        return list_entries().filter(e => e.objectName === "contact_request_banner")
    }

    function test_title_data() {
        return [
            { tag: "no name", claimed: "", title: "Someone wants to add you" },
            { tag: "a name", claimed: "Ann", title: "Ann wants to add you" },
            { tag: "spaces only", claimed: "   ", title: "    wants to add you" },
            { tag: "untrimmed", claimed: " Bob ", title: " Bob  wants to add you" },
            { tag: "markup", claimed: "<b>Eve</b>", title: "<b>Eve</b> wants to add you" },
        ]
    }

    function test_title(data) {
        open({ requests: [request(id_a, data.claimed)] })
        const title = find("title_text", banners()[0])
        compare(title.text, data.title)
        compare(title.textFormat, Text.PlainText)
        compare(Probe.role(title), "text")
        compare(Probe.name(title), data.title)
        // Accept hands over the name exactly as the row holds it, an empty one as "".
        click_item(find("label", find("accept_button")))
        compare(App.calls(), [{ name: "accept_friend_request", args: [id_a, data.claimed] }])
    }

    function test_look_and_layout() {
        open({ requests: [request(id_a, "Ann")] })
        const banner = banners()[0]
        compare([colour_text(banner.color), colour_text(banner.border.color)], ["#ffffff", "#e8e5db"])
        compare([banner.border.width, banner.radius, banner.x, banner.width], [1, 11, 0, 336])
        const title = find("title_text", banner)
        const id_text = find("id_text", banner)
        const row = find("action_row", banner)
        const accept = find("accept_button", banner)
        const reject = find("reject_button", banner)
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [12, 600, "#29261f"])
        compare([id_text.font.family, id_text.font.pixelSize, colour_text(id_text.color)], ["JetBrains Mono", 9, "#a7a296"])
        compare(id_text.text, id_a)
        // Stacked 12 px in from the edges with 8 px between.
        const at = (item) => { const p = item.mapToItem(banner, 0, 0); return [p.x, p.y, item.width] }
        compare(at(title), [12, 12, 312])
        compare(at(id_text), [12, 12 + title.height + 8, 312])
        compare(at(row), [12, 12 + title.height + 8 + id_text.height + 8, 312])
        compare(banner.height, at(row)[1] + row.height + 12)
        compare(row.height, Math.max(34, reject.implicitHeight))
        // Accept at the row's start, its label plus 20 px each side; Reject 8 px after it.
        const label = find("label", accept)
        compare([accept.x, accept.y, accept.width, accept.height], [0, 0, label.implicitWidth + 40, 34])
        compare(label.text, "Accept")
        compare([reject.x, reject.y, reject.height], [accept.width + 8, 0, row.height])
        compare(reject.width, reject.implicitWidth)
        compare(reject.text, "Reject")
    }

    function test_accessibility() {
        open({ requests: [request(id_a, "Ann")] })
        const banner = banners()[0]
        const id_text = find("id_text", banner)
        // The id is cut on screen; the accessible label keeps all of it.
        verify(id_text.truncated)
        compare(id_text.lineCount, 1)
        compare(Probe.role(id_text), "text")
        compare(Probe.name(id_text), id_a)
        compare(Probe.role(find("accept_button", banner)), "button")
        compare(Probe.name(find("accept_button", banner)), "Accept")
        const reject = find("reject_button", banner)
        compare(Probe.role(reject), "button")
        compare(Probe.name(reject), "Reject")
        compare(Probe.role(banner), "none")
        verify(Probe.press(reject))
        compare(App.calls(), [{ name: "reject_friend_request", args: [id_a] }])
    }

    function test_two_requests_answer_for_their_own_rows() {
        open({ requests: [request(id_a, "Ann"), request(id_b, "")] })
        const first = banners()[0], second = banners()[1]
        compare(find("title_text", first).text, "Ann wants to add you")
        compare(find("title_text", second).text, "Someone wants to add you")
        compare(second.y, first.height + 8)
        click_item(find("reject_button", second))
        click_item(find("label", find("accept_button", first)))
        compare(App.calls(), [{ name: "reject_friend_request", args: [id_b] },
                              { name: "accept_friend_request", args: [id_a, "Ann"] }])
    }

    function test_card_stays_when_the_row_stays() {
        open({ requests: [request(id_a, "Ann")] })
        const accept = find("label", find("accept_button"))
        click_item(accept)
        // The controller kept the row (say a storage failure): the card is still there to use.
        compare(banners().length, 1)
        click_item(accept)
        compare(App.call_count("accept_friend_request"), 2)
        compare(App.last_args("accept_friend_request"), [id_a, "Ann"])
        // Dropping the row drops the card.
        App.fill_model("contact_requests", [])
        settle()
        compare(banners().length, 0)
    }

    function test_long_name_wraps_and_moves_the_next_card() {
        const long_name = "Someone with a remarkably long display name that needs several lines"
        open({ requests: [request(id_a, "Ann"), request(id_b, "Bob")] })
        const short_height = banners()[0].height
        App.fill_model("contact_requests", [request(id_a, long_name), request(id_b, "Bob")])
        settle()
        const first = banners()[0], second = banners()[1]
        verify(find("title_text", first).lineCount > 1)
        verify(first.height > short_height)
        compare(second.y, first.height + 8)
        // A name with no spaces breaks inside the card rather than run past it.
        App.fill_model("contact_requests", [request(id_a, "x".repeat(120))])
        settle()
        const title = find("title_text", banners()[0])
        verify(title.lineCount > 1)
        verify(title.contentWidth <= title.width)
    }

    function test_keyboard() {
        open({ requests: [request(id_a, "Ann")] })
        const accept = find("accept_button")
        const ring = find("focus_ring", accept)
        const reject = find("reject_button")
        compare(ring.border.width, 0)
        // Tab reaches Accept before Reject; only the focused Accept draws its ring.
        keyClick(Qt.Key_Tab)
        verify(find("focus_scope", accept).activeFocus)
        compare(ring.border.width, 2)
        compare(colour_text(ring.border.color), "#97492f")
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(App.calls(), [{ name: "accept_friend_request", args: [id_a, "Ann"] },
                              { name: "accept_friend_request", args: [id_a, "Ann"] }])
        keyClick(Qt.Key_B)
        // The panel passes on every key but Escape and the Tabs, which it keeps among its buttons.
        compare(passed_keys, [Qt.Key_B])
        keyClick(Qt.Key_Tab)
        verify(reject.activeFocus)
        compare(ring.border.width, 0)
        // Escape is not Accept's: it travels on to the panel, which closes.
        keyClick(Qt.Key_Backtab)
        verify(find("focus_scope", accept).activeFocus)
        keyClick(Qt.Key_Escape)
        compare(App.notifications_open, false)
        compare(App.call_count("accept_friend_request"), 2)
    }

    function test_click_does_not_focus_accept() {
        open({ requests: [request(id_a, "Ann")] })
        const accept = find("accept_button")
        click_item(find("label", accept))
        compare(App.call_count("accept_friend_request"), 1)
        verify(!find("focus_scope", accept).activeFocus)
        compare(find("focus_ring", accept).border.width, 0)
        verify(panel.activeFocus)
    }

    function test_accept_colours() {
        open({ requests: [request(id_a, "Ann")] })
        const accept = find("accept_button")
        const fill = find("fill", accept)
        compare(colour_text(fill.color), "#c2613f")
        const at = centre_of(accept)
        mouseMove(fixture, at.x, at.y)
        tryCompare(fill, "color", Qt.color("#ae5235"))
        mousePress(fixture, at.x, at.y)
        tryCompare(fill, "color", Qt.color("#97492f"))
        // Dragged off before the release: no click, and the colour follows the pointer.
        mouseMove(fixture, 900, 650)
        mouseRelease(fixture, 900, 650)
        tryCompare(fill, "color", Qt.color("#c2613f"))
        compare(call_names(), [])
    }
}
