import QtQuick
import QtTest
import Talvex
import TalvexTesting

NotificationsFixture {
    id: fixture
    name: "UpdateBanners"

    function at(item, banner) {
        const p = item.mapToItem(banner, 0, 0)
        return [p.x, p.y, item.width, item.height]
    }

    function test_progress_fill_data() {
        return [
            { tag: "negative", progress: -0.5, fill: 0 },
            { tag: "none", progress: 0, fill: 0 },
            { tag: "half", progress: 0.5, fill: 156 },
            { tag: "done", progress: 1, fill: 312 },
            { tag: "past the end", progress: 1.7, fill: 312 },
        ]
    }

    function test_progress_fill(data) {
        open({ update_state: 1, update_progress: data.progress })
        const banner = find("update_downloading_banner")
        const track = find("progress_track", banner)
        const fill = find("progress_fill", banner)
        compare([track.width, track.height, colour_text(track.color)], [312, 6, "#edeae0"])
        compare([fill.x, fill.y, fill.width, fill.height, colour_text(fill.color)], [0, 0, data.fill, 6, "#c2613f"])
        compare(Probe.role(track), "none")
        compare(Probe.role(fill), "none")
    }

    function test_downloading_banner_data() {
        return [
            { tag: "with a version", version: "1.4.0", text: "Downloading update 1.4.0…" },
            { tag: "no version yet", version: "", text: "Downloading update …" },
        ]
    }

    function test_downloading_banner(data) {
        open({ update_state: 1, update_progress: 0.3, update_version: data.version })
        const banner = find("update_downloading_banner")
        compare([colour_text(banner.color), colour_text(banner.border.color)], ["#f7ede6", "#f2e3da"])
        compare([banner.border.width, banner.radius, banner.width], [1, 11, 336])
        const label = find("status_text", banner)
        compare(label.text, data.text)
        compare([label.font.pixelSize, label.font.weight, colour_text(label.color)], [12, 600, "#29261f"])
        compare(label.lineCount, 1)
        compare(Probe.role(label), "text")
        compare(Probe.name(label), data.text)
        compare(at(label, banner), [12, 12, 312, label.height])
        compare(at(find("progress_track", banner), banner)[1], 12 + label.height + 8)
        compare(banner.height, label.height + 8 + 6 + 24)
    }

    function test_ready_banner_data() {
        return [
            { tag: "with a version", version: "2.0.1", title: "Update 2.0.1 ready" },
            { tag: "no version", version: "", title: "Update  ready" },
        ]
    }

    function test_ready_banner(data) {
        open({ update_state: 2, update_ready: true, update_version: data.version })
        const banner = find("update_ready_banner")
        compare([colour_text(banner.color), colour_text(banner.border.color)], ["#f7ede6", "#f2e3da"])
        const title = find("title_text", banner)
        const body = find("body_text", banner)
        const row = find("button_row", banner)
        const restart = find("restart_button", banner)
        const later = find("later_button", banner)
        compare(title.text, data.title)
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [12, 700, "#29261f"])
        compare(body.text, "Restart to apply the new version.")
        compare([body.font.pixelSize, colour_text(body.color), body.wrapMode], [12, "#6e6a60", Text.WordWrap])
        compare(at(title, banner), [12, 12, 312, title.height])
        compare(at(body, banner), [12, 12 + title.height + 8, 312, body.height])
        compare(at(row, banner), [12, 12 + title.height + 8 + body.height + 8, 312, Math.max(34, later.implicitHeight)])
        compare(banner.height, at(row, banner)[1] + row.height + 12)
        const label = find("label", restart)
        compare(label.text, "Restart now")
        compare([restart.x, restart.y, restart.width, restart.height], [0, 0, label.implicitWidth + 40, 34])
        compare([later.x, later.y, later.height, later.text], [restart.width + 8, 0, row.height, "Later"])
        for (const text of [title, body]) {
            compare(Probe.role(text), "text")
            compare(Probe.name(text), text.text)
        }
        compare([Probe.role(restart), Probe.name(restart)], ["button", "Restart now"])
        compare(Probe.role(later), "button")
        compare(Probe.name(later), "Later")
    }

    function test_ready_banner_actions() {
        open({ update_state: 2, update_ready: true, update_version: "2.0.1" })
        const restart = find("restart_button")
        const later = find("later_button")
        click_item(find("label", restart))
        compare(call_names(), ["restart_to_update"])
        compare(find("focus_ring", restart).border.width, 0)
        // Tab reaches "Restart now" before "Later"; the ring shows while it has the focus.
        keyClick(Qt.Key_Tab)
        verify(find("focus_scope", restart).activeFocus)
        compare(find("focus_ring", restart).border.width, 2)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_R)
        compare(call_names(), ["restart_to_update", "restart_to_update", "restart_to_update"])
        // The panel keeps the Tabs among its buttons.
        compare(passed_keys, [Qt.Key_R])
        keyClick(Qt.Key_Tab)
        verify(later.activeFocus)
        compare(find("focus_ring", restart).border.width, 0)
        App.clear_calls()
        click_item(later)
        verify(Probe.press(later))
        compare(call_names(), ["snooze_update", "snooze_update"])
        // The banner goes only when the controller answers.
        verify(maybe("update_ready_banner") !== null)
        App.update_snoozed = true
        settle()
        compare(maybe("update_ready_banner"), null)
    }

    function test_escape_on_restart_now_closes_the_panel() {
        open({ update_ready: true })
        keyClick(Qt.Key_Tab)
        verify(find("focus_scope", find("restart_button")).activeFocus)
        keyClick(Qt.Key_Escape)
        compare(App.notifications_open, false)
        compare(call_names(), [])
    }

    function test_blocked_banner() {
        const status = "No release peer configured — auto-update disabled."
        open({ update_state: 1, update_status: status })
        compare(maybe("update_downloading_banner"), null)
        const banner = find("update_blocked_banner")
        compare([colour_text(banner.color), colour_text(banner.border.color)], ["#f6e2dc", "#c2503c"])
        const icon = find("warning_icon", banner)
        const title = find("title_text", banner)
        const body = find("body_text", banner)
        const line = find("status_text", banner)
        const button = find("got_it_button", banner)
        compare(at(icon, banner), [12, 12, 16, 16])
        compare(icon.name, "warning")
        compare(colour_text(icon.color), "#c2503c")
        compare(Probe.role(icon), "image")
        compare(Probe.name(icon), "")
        compare(title.text, "Update blocked — verification failed")
        compare([title.font.pixelSize, title.font.weight, colour_text(title.color)], [12, 700, "#29261f"])
        compare(at(title, banner), [36, 12, 288, Math.max(16, title.implicitHeight)])
        compare(body.text, "Talvex is safe — the install was stopped automatically. Do not bypass.")
        compare([body.font.pixelSize, colour_text(body.color)], [12, "#6e6a60"])
        compare(line.text, status)
        compare([line.font.family, line.font.pixelSize, colour_text(line.color)], ["JetBrains Mono", 10, "#a7a296"])
        compare(line.textFormat, Text.PlainText)
        compare(button.text, "Got it")
        compare(button.width, Math.max(32, button.implicitWidth))
        compare(at(button, banner)[0], 12)
        for (const text of [title, body, line]) {
            compare(Probe.role(text), "text")
            compare(Probe.name(text), text.text)
        }
        compare(Probe.role(button), "button")
        compare(Probe.name(button), "Got it")
        // Four cells, 8 px apart inside 12 px of padding.
        const row = find("title_row", banner)
        const cells = [row, body, line, find("button_row", banner)]
        let y = 12
        for (const cell of cells) {
            compare(at(cell, banner)[1], y)
            y += cell.height + 8
        }
        compare(banner.height, y - 8 + 12)
        click_item(button)
        verify(Probe.press(button))
        compare(call_names(), ["dismiss_update_blocked", "dismiss_update_blocked"])
    }

    function test_long_status_grows_the_blocked_banner() {
        open({ update_status: "check failed" })
        const banner = find("update_blocked_banner")
        const short_height = banner.height
        App.update_status = "verification failed: the manifest signature does not match any release key; "
            + "/home/someone/.local/share/talvex/talvex-desktop.new.partial"
        settle()
        const line = find("status_text", banner)
        verify(line.lineCount > 2)
        verify(line.contentWidth <= line.width)
        verify(banner.height > short_height)
        compare(find("title_text", banner).text, "Update blocked — verification failed")
    }

    function test_narrow_title_wraps_beside_the_icon() {
        open({ force_mobile: true, width: 200, update_status: "x" })
        const banner = find("update_blocked_banner")
        compare(banner.width, 176 - 24)
        const title = find("title_text", banner)
        verify(title.lineCount > 1)
        compare(at(find("warning_icon", banner), banner), [12, 12, 16, 16])
        compare(find("title_row", banner).height, title.implicitHeight)
    }
}
