import QtQuick
import QtTest
import Talvex
import TalvexTesting

NotificationsFixture {
    id: fixture
    name: "BackupReminderBanner"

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
        open({ backup_reminder: true, force_mobile: data.mobile, width: data.width })
        const banner = find("backup_reminder_banner")
        compare([colour_text(banner.color), colour_text(banner.border.color)], ["#f6efdd", "#c99a2e"])
        compare([banner.border.width, banner.radius, banner.x, banner.width], [1, 11, 0, data.panel - 24])
        const icon = find("key_icon", banner)
        const title = find("title_text", banner)
        const body = find("body_text", banner)
        const button = find("show_phrase_button", banner)
        const row = find("title_row", banner)
        // The icon stays 16 x 16 at the top left however the title wraps.
        compare(at(icon, banner), [12, 12, 16, 16])
        compare([icon.name, colour_text(icon.color)], ["key", "#c99a2e"])
        compare(at(title, banner), [36, 12, data.panel - 72, row.height])
        compare(row.height, Math.max(16, title.implicitHeight))
        compare(title.text, "Save your recovery phrase")
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [12, 700, "#29261f"])
        compare(body.text, "Without it, your account can't be recovered on a new device.")
        compare([body.font.pixelSize, body.font.weight, colour_text(body.color)], [12, Font.Normal, "#6e6a60"])
        compare(at(body, banner), [12, 12 + row.height + 8, data.panel - 48, body.height])
        const button_row = find("button_row", banner)
        compare(at(button_row, banner)[1], 12 + row.height + 8 + body.height + 8)
        compare(banner.height, at(button_row, banner)[1] + button_row.height + 12)
        compare(at(button, banner)[0], 12)
        compare(button.width, Math.max(32, button.implicitWidth))
        compare(button.height, button_row.height)
        compare(button.text, "Show phrase")
        if (data.mobile) {
            verify(title.lineCount > 1)
            verify(body.lineCount > 2)
        } else {
            compare(title.lineCount, 1)
        }
        compare(Probe.role(icon), "image")
        compare(Probe.name(icon), "")
        compare(Probe.role(title), "text")
        compare(Probe.name(title), "Save your recovery phrase")
        compare(Probe.role(body), "text")
        compare(Probe.name(body), "Without it, your account can't be recovered on a new device.")
        compare(Probe.role(button), "button")
        compare(Probe.name(button), "Show phrase")
    }

    function test_show_phrase_every_time_and_the_card_stays() {
        open({ backup_reminder: true })
        const button = find("show_phrase_button")
        click_item(button)
        click_item(button)
        verify(Probe.press(button))
        compare(call_names(), ["open_backup_phrase_from_banner", "open_backup_phrase_from_banner",
                               "open_backup_phrase_from_banner"])
        compare(find("backup_reminder_banner").visible, true)
        // Gone only when the controller clears the reminder.
        App.backup_reminder = false
        settle()
        compare(maybe("backup_reminder_banner"), null)
    }
}
