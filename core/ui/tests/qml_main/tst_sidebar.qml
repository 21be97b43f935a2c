import QtQuick
import QtTest
import Talvex
import TalvexTesting

// The sidebar header: profile buttons, the bell with its keys and badge, the own name, the
// "Add friend" button and the "Profile menu" tooltip.
MainFixture {
    name: "Sidebar"

    function test_profile_buttons_open_the_profile_menu() {
        make()
        mouseClick(find("avatar_button"))
        mouseClick(find("name_button"))
        compare(call_names(), ["open_profile_menu", "open_profile_menu"])
    }

    function test_add_friend_button() {
        make()
        const button = find("add_friend_button")
        mouseClick(button)
        compare(call_names(), ["open_add_friend"])
        compare(Probe.role(button), "button")
        compare(Probe.name(button), "Add new friend")
        // Pressing and releasing outside does nothing.
        mousePress(button, 10, 10)
        mouseMove(button, -50, -50)
        mouseRelease(button, -50, -50)
        compare(App.call_count("open_add_friend"), 1)
    }

    function test_own_name_and_initial() {
        make()
        App.own_initial = "W"
        App.own_nickname = ""
        compare(find("own_name_text").text, "Unnamed")
        App.own_nickname = "<b>Wanda</b>"
        const name = find("own_name_text")
        compare(name.text, "<b>Wanda</b>")
        compare(name.textFormat, Text.PlainText)
        const initial = find("avatar_initial")
        compare(initial.text, "W")
        fuzzyCompare(initial.x, (32 - initial.width) / 2, 0.01)
        fuzzyCompare(initial.y, (32 - initial.height) / 2, 0.01)
        // A long name keeps the button's width and is elided.
        App.own_nickname = "Wilhelmina Katharina Augusta von Example-Something"
        compare(find("name_button").width, 132)
        verify(name.truncated)
    }

    function test_bell_click_toggles_the_panel() {
        make()
        const touch = find("bell_touch")
        mouseClick(touch)
        compare(App.notifications_open, true)
        mouseClick(touch)
        compare(App.notifications_open, false)
        // The panel's own flag is the one toggled, whoever set it.
        App.notifications_open = true
        mouseClick(touch)
        compare(App.notifications_open, false)
    }

    function test_bell_keys_data() {
        return [
            { tag: "space", key: Qt.Key_Space, modifiers: Qt.NoModifier, toggles: true },
            { tag: "return", key: Qt.Key_Return, modifiers: Qt.NoModifier, toggles: true },
            { tag: "enter", key: Qt.Key_Enter, modifiers: Qt.NoModifier, toggles: true },
            { tag: "shift+return", key: Qt.Key_Return, modifiers: Qt.ShiftModifier, toggles: true },
            { tag: "letter", key: Qt.Key_A, modifiers: Qt.NoModifier, toggles: false },
            { tag: "tab", key: Qt.Key_Tab, modifiers: Qt.NoModifier, toggles: false },
        ]
    }

    function test_bell_keys(data) {
        make()
        const focus = find("bell_focus")
        const ring = find("bell_focus_ring")
        compare(ring.border.width, 0)
        focus.forceActiveFocus()
        compare(ring.border.width, 2)
        keyClick(data.key, data.modifiers)
        compare(App.notifications_open, data.toggles)
        if (data.toggles) {
            // The panel takes the focus once it is up: the bell needs it back to close it.
            settle()
            focus.forceActiveFocus()
            keyClick(data.key, data.modifiers)
            compare(App.notifications_open, false)
        }
    }

    function test_focus_ring_follows_focus() {
        make({ selected: 0, contacts: [contact("Ann")] })
        const ring = find("bell_focus_ring")
        mouseClick(find("bell_touch"))
        compare(ring.border.width, 2)
        find("composer_input").forceActiveFocus()
        compare(ring.border.width, 0)
    }

    function test_bell_badge_data() {
        return [
            { tag: "0", count: 0, text: null },
            { tag: "1", count: 1, text: "1" },
            { tag: "9", count: 9, text: "9" },
            { tag: "10", count: 10, text: "9+" },
            { tag: "99", count: 99, text: "9+" },
        ]
    }

    function test_bell_badge(data) {
        make()
        App.unread_total = data.count
        settle()
        compare(App.notification_count, data.count)
        const badge = find("badge_site").item
        if (data.text === null) {
            compare(badge, null)
            return
        }
        verify(badge !== null)
        compare(findChild(badge, "badge_label").text, data.text)
        compare([badge.x, badge.y, badge.width, badge.height], [21, 2, 17, 17])
        // Presses on the badge reach the bell beneath.
        mouseClick(badge, 8, 8)
        compare(App.notifications_open, true)
        App.unread_total = 0
        settle()
        compare(find("badge_site").item, null)
    }

    function test_profile_tooltip() {
        make()
        const tip = find("profile_tip")
        compare(tip.opacity, 0)
        // Started before the hover, half its delay: it fires first however late the ticks come.
        let shown_early = null
        const early = after(250, () => { shown_early = screen.profile_tip_shown })
        mouseMove(find("avatar_button"), 10, 10)
        tryVerify(() => early.fired)
        compare(shown_early, false)
        tryCompare(screen, "profile_tip_shown", true)
        compare(tip.opacity, 1)
        compare(tip.width, tip.text_width + 12)
        compare(tip.height, tip.text_height + 8)
        // No room above the avatar at the window's top edge: the bubble sits 4 below it.
        compare(tip.y, 16 + 32 + 4)
        // Leaving hides it at once.
        mouseMove(find("header_divider"), 5, 0)
        compare(screen.profile_tip_shown, false)
        compare(tip.opacity, 0)
        // The name button never shows it.
        mouseMove(find("name_button"), 10, 10)
        wait(700)
        compare(screen.profile_tip_shown, false)
    }

    function test_short_hover_shows_no_tooltip() {
        make()
        mouseMove(find("avatar_button"), 10, 10)
        wait(200)
        mouseMove(find("name_button"), 10, 10)
        wait(600)
        compare(screen.profile_tip_shown, false)
    }

    function test_accessible_labels() {
        make()
        compare(Probe.role(find("avatar_button")), "button")
        compare(Probe.name(find("avatar_button")), "Open profile menu")
        compare(Probe.name(find("name_button")), "Open profile menu")
        compare(Probe.name(find("friends_caption")), "Friends")
        compare(Probe.role(find("bell_icon")), "image")
        compare(find("contact_list").Accessible.role, Accessible.List)
    }
}
