import QtQuick
import QtTest
import Talvex
import TalvexTesting

NotificationsFixture {
    id: fixture
    name: "WaitingBanners"

    // Each reason friends' messages wait, its banner and its words.
    readonly property var reasons: [
        { tag: "disk almost full", state: "room_low", banner: "room_low_banner",
          title: "The disk is almost full",
          body: "Friends' messages wait at their senders until there is room again. Your own messages are still sent." },
        { tag: "writes failing", state: "writes_failing", banner: "writes_failing_banner",
          title: "Messages cannot be saved to the disk",
          body: "Writing to the disk failed, though it has room: a quota, a file size limit or a disk error may be the cause. Friends' messages wait at their senders; your own changes are kept and saved once the disk takes them. Saving is tried again every few seconds." },
        { tag: "writes failing, a change not kept", state: "writes_failing", also: { changes_kept: false },
          banner: "writes_failing_banner",
          title: "Messages cannot be saved to the disk",
          body: "Writing to the disk failed, though it has room: a quota, a file size limit or a disk error may be the cause. Friends' messages wait at their senders; your own changes are saved once the disk takes them, but there was no room to keep all of them meanwhile: some are lost if Talvex closes first. Saving is tried again every few seconds." },
        { tag: "writes failing, a change dropped", state: "writes_failing", also: { changes_dropped: true },
          banner: "writes_failing_banner",
          title: "Messages cannot be saved to the disk",
          body: "Writing to the disk failed, though it has room: a quota, a file size limit or a disk error may be the cause. Friends' messages wait at their senders; there was no room to keep all of your own changes meanwhile: some were not saved and are shown undone; the others are kept and saved once the disk takes them. Saving is tried again every few seconds." },
        { tag: "writes failing, a change dropped and one not kept", state: "writes_failing",
          also: { changes_dropped: true, changes_kept: false },
          banner: "writes_failing_banner",
          title: "Messages cannot be saved to the disk",
          body: "Writing to the disk failed, though it has room: a quota, a file size limit or a disk error may be the cause. Friends' messages wait at their senders; there was no room to keep all of your own changes meanwhile: some were not saved and are shown undone; the others are saved once the disk takes them, though some are lost if Talvex closes first. Saving is tried again every few seconds." },
    ]

    function options(reason, more) {
        const o = Object.assign({}, more, reason.also)
        o[reason.state] = true
        return o
    }

    function at(item, banner) {
        const p = item.mapToItem(banner, 0, 0)
        return [p.x, p.y, item.width, item.height]
    }

    function test_look_data() {
        const rows = []
        for (const reason of reasons) {
            rows.push({ tag: reason.tag + ", wide", reason: reason, mobile: false, width: 1000, panel: 360 })
            rows.push({ tag: reason.tag + ", narrow layout", reason: reason, mobile: true, width: 220, panel: 196 })
        }
        return rows
    }

    function test_look(data) {
        open(options(data.reason, { force_mobile: data.mobile, width: data.width }))
        const banner = find(data.reason.banner)
        compare([colour_text(banner.color), colour_text(banner.border.color)], ["#f6efdd", "#c99a2e"])
        compare([banner.border.width, banner.radius, banner.x, banner.width], [1, 11, 0, data.panel - 24])
        const icon = find("warning_icon", banner)
        const title = find("title_text", banner)
        const body = find("body_text", banner)
        const row = find("title_row", banner)
        compare(at(icon, banner), [12, 12, 16, 16])
        compare([icon.name, colour_text(icon.color)], ["warning", "#c99a2e"])
        compare(at(title, banner), [36, 12, data.panel - 72, row.height])
        compare(title.text, data.reason.title)
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [12, 700, "#29261f"])
        compare(body.text, data.reason.body)
        compare([body.font.pixelSize, colour_text(body.color)], [12, "#6e6a60"])
        compare(at(body, banner), [12, 12 + row.height + 8, data.panel - 48, body.height])
        compare(banner.height, 12 + row.height + 8 + body.height + 12)
        verify(body.lineCount > (data.mobile ? 3 : 1))
        compare(Probe.role(title), "text")
        compare(Probe.name(title), data.reason.title)
        compare(Probe.role(body), "text")
        compare(Probe.name(body), data.reason.body)
        compare(Probe.role(icon), "image")
    }

    // The notice has no dismiss: it stays, counted by the bell, until the controller says the
    // messages are taken again.
    function test_stays_until_messages_are_taken_data() { return reasons }

    function test_stays_until_messages_are_taken(data) {
        open(options(data, { backup_reminder: true }))
        compare(App.notification_count, 2)
        compare(find("count_label").text, "2")
        verify(find(data.banner).visible)
        click_item(find(data.banner))
        compare(call_names(), [])
        verify(find(data.banner).visible)
        App[data.state] = false
        settle()
        compare(maybe(data.banner), null)
        compare(App.notification_count, 1)
        App[data.state] = true
        settle()
        verify(find(data.banner).visible)
        compare(find("count_label").text, "2")
    }

    // What the panel says of the user's changes follows the controller through a spell of failed
    // writes, as it sets the two states: it never says all are kept once one was dropped.
    function test_words_of_own_changes_through_a_spell() {
        const words = (tag) => reasons.find((r) => r.tag === tag).body
        open({ writes_failing: true })
        const body = find("body_text", find("writes_failing_banner"))
        compare(body.text, words("writes failing"))
        App.changes_kept = false
        compare(body.text, words("writes failing, a change not kept"))
        App.changes_dropped = true
        compare(body.text, words("writes failing, a change dropped and one not kept"))
        App.changes_kept = true
        compare(body.text, words("writes failing, a change dropped"))
        verify(body.text.indexOf("your own changes are kept") < 0)
        // The spell ends; the next one starts with nothing dropped.
        App.writes_failing = false
        App.changes_dropped = false
        settle()
        compare(maybe("writes_failing_banner"), null)
        App.writes_failing = true
        settle()
        compare(find("body_text", find("writes_failing_banner")).text, words("writes failing"))
    }

    // Under the floor a write may fail for want of room: one sign, the floor's, counted once.
    function test_the_floor_speaks_for_a_failed_write_under_it() {
        open({ room_low: true, writes_failing: true })
        compare(App.notification_count, 1)
        verify(find("room_low_banner").visible)
        compare(maybe("writes_failing_banner"), null)
        App.room_low = false
        settle()
        verify(find("writes_failing_banner").visible)
        compare(App.notification_count, 1)
    }
}
