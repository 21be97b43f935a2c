import QtQuick
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// The welcome screen: product, two ways on, centred column.
Item {
    id: scene
    width: 1000
    height: 800
    Keys.onPressed: (event) => { if (![Qt.Key_Shift, Qt.Key_Tab, Qt.Key_Backtab].includes(event.key)) test_case.passed_keys += 1 }

    Component { id: welcome; WelcomeScreen {} }

    ScreenTestCase {
        id: test_case
        name: "Welcome"
        screen_component: welcome

        function test_texts_and_look() {
            open()
            compare(Qt.colorEqual(screen.color, "#f3f1ea"), true)
            const heading = find("heading")
            compare(heading.text, "WELCOME TO TALVEX")
            compare(heading.font.pixelSize, 11)
            compare(heading.font.weight, 700)
            compare(heading.font.letterSpacing, 1.5)
            compare(Qt.colorEqual(heading.color, "#c2613f"), true)
            compare(heading.horizontalAlignment, Text.AlignHCenter)
            compare(heading.wrapMode, Text.NoWrap)
            const name = find("product_name")
            compare(name.text, "Talvex")
            compare(name.font.family, "Georgia")
            compare(name.font.pixelSize, 44)
            compare(name.font.weight, 700)
            compare(Qt.colorEqual(name.color, "#29261f"), true)
            compare(name.horizontalAlignment, Text.AlignHCenter)
            const tagline = find("tagline")
            compare(tagline.text, "Decentralized messenger. Your identity is a key on this device \u2014 no server holds it.")
            compare(tagline.font.family, "Inter")
            compare(tagline.font.pixelSize, 13)
            compare(Qt.colorEqual(tagline.color, "#6e6a60"), true)
            compare(tagline.horizontalAlignment, Text.AlignHCenter)
            compare(tagline.wrapMode, Text.WordWrap)
            compare(find("label", find("create_button")).text, "Create new account")
            compare(find("restore_button").text, "I have a backup phrase")
            const logo = find("logo")
            compare(logo.width, 96)
            compare(logo.height, 96)
            compare(logo.status, Image.Ready)
        }

        function test_accessibility() {
            open()
            compare(Probe.role(find("heading")), "text")
            compare(Probe.name(find("heading")), "WELCOME TO TALVEX")
            compare(Probe.name(find("product_name")), "Talvex")
            compare(Probe.role(find("logo")), "image")
            compare(Probe.name(find("logo")), "")
            compare(Probe.role(find("create_button")), "button")
            compare(Probe.name(find("create_button")), "Create new account")
            compare(Probe.role(find("restore_button")), "button")
            compare(Probe.name(find("restore_button")), "I have a backup phrase")
        }

        function test_layout_data() {
            return [
                { tag: "desktop", mobile: false },
                { tag: "narrow", mobile: true },
            ]
        }

        function test_layout(data) {
            App.force_mobile = data.mobile
            open()
            const m = margin(data.mobile)
            for (const name of ["logo_row", "heading", "product_name", "tagline", "create_button", "restore_button"]) {
                compare(pos(find(name)).x, m, name)
                compare(find(name).width, 920 - 2 * m, name)
            }
            const logo = find("logo")
            compare(pos(logo).x, m + (920 - 2 * m - 96) / 2)
            compare(find("create_button").height, 34)
            verify(find("restore_button").height >= 32)
            // Tagline to button: one spacing, the 16 px spacer, one spacing.
            const tagline = find("tagline")
            compare(pos(find("create_button")).y - (pos(tagline).y + tagline.height), 40)
            // Centred: as much room above the logo as below the restore button.
            const restore = find("restore_button")
            const above = pos(find("logo_row")).y
            const below = 684 - (pos(restore).y + restore.height)
            fuzzyCompare(above, below, 1)
            verify(above > m)
        }

        function test_margin_follows_force_mobile() {
            open()
            compare(pos(find("heading")).x, 40)
            App.force_mobile = true
            settle()
            compare(pos(find("heading")).x, 20)
            compare(find("heading").width, 880)
        }

        function test_narrow_window_wraps_only_the_tagline() {
            App.content_width = 300
            open()
            verify(find("tagline").lineCount > 1)
            compare(find("heading").lineCount, 1)
            compare(find("product_name").lineCount, 1)
        }

        function test_buttons_invoke_their_callbacks() {
            open()
            click(find("create_button"))
            click(find("restore_button"))
            click(find("create_button"))
            compare(names_of_calls(), ["start_create_account", "start_restore", "start_create_account"])
            compare(App.last_args("start_create_account"), [])
            compare(App.screen, 0)
        }

        function test_keyboard() {
            open()
            compare(tab_chain(3), ["create_button", "restore_button", "create_button"])
            // The chain is back on the create button.
            compare(find("focus_ring", find("create_button")).border.width, 2)
            for (const key of [Qt.Key_Return, Qt.Key_Enter, Qt.Key_Space])
                keyClick(key)
            compare(App.call_count("start_create_account"), 3)
            for (const key of [Qt.Key_Escape, Qt.Key_A])
                keyClick(key)
            compare(App.calls().length, 3)
            compare(passed_keys, 2)
        }

        function test_no_initial_focus() {
            open()
            compare(focused_name(), "")
            compare(App.calls().length, 0)
        }
    }
}
