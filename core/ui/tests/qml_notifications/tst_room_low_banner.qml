import QtQuick
import QtTest
import Talvex
import TalvexTesting

NotificationsFixture {
    id: fixture
    name: "RoomLowBanner"

    function at(item, banner) {
        const p = item.mapToItem(banner, 0, 0)
        return [p.x, p.y, item.width, item.height]
    }

    function test_look_data() {
        return [
            { tag: "wide", mobile: false, width: 1000, panel: 360 },
            { tag: "narrow layout", mobile: true, width: 220, panel: 196 },
        ]
    }

    function test_look(data) {
        open({ room_low: true, force_mobile: data.mobile, width: data.width })
        const banner = find("room_low_banner")
        compare([colour_text(banner.color), colour_text(banner.border.color)], ["#f6efdd", "#c99a2e"])
        compare([banner.border.width, banner.radius, banner.x, banner.width], [1, 11, 0, data.panel - 24])
        const icon = find("warning_icon", banner)
        const title = find("title_text", banner)
        const body = find("body_text", banner)
        const row = find("title_row", banner)
        compare(at(icon, banner), [12, 12, 16, 16])
        compare([icon.name, colour_text(icon.color)], ["warning", "#c99a2e"])
        compare(at(title, banner), [36, 12, data.panel - 72, row.height])
        compare(title.text, "The disk is almost full")
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [12, 700, "#29261f"])
        compare(body.text, "Friends' messages wait at their senders until there is room again. Your own messages are still sent.")
        compare([body.font.pixelSize, colour_text(body.color)], [12, "#6e6a60"])
        compare(at(body, banner), [12, 12 + row.height + 8, data.panel - 48, body.height])
        compare(banner.height, 12 + row.height + 8 + body.height + 12)
        verify(body.lineCount > (data.mobile ? 3 : 1))
        compare(Probe.role(title), "text")
        compare(Probe.name(title), "The disk is almost full")
        compare(Probe.role(body), "text")
        compare(Probe.role(icon), "image")
    }

    // The notice has no dismiss: it stays, counted by the bell, until the controller says the
    // room came back.
    function test_stays_until_room_comes_back() {
        open({ room_low: true, backup_reminder: true })
        compare(App.notification_count, 2)
        compare(find("count_label").text, "2")
        verify(find("room_low_banner").visible)
        click_item(find("room_low_banner"))
        compare(call_names(), [])
        verify(find("room_low_banner").visible)
        App.room_low = false
        settle()
        compare(maybe("room_low_banner"), null)
        compare(App.notification_count, 1)
        App.room_low = true
        settle()
        verify(find("room_low_banner").visible)
        compare(find("count_label").text, "2")
    }
}
