import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// The unlock screen: one password field, Return or "Unlock", a centred column.
Item {
    id: scene
    width: 1000
    height: 800
    Keys.onPressed: (event) => { if (![Qt.Key_Shift, Qt.Key_Tab, Qt.Key_Backtab].includes(event.key)) test_case.passed_keys += 1 }

    Component { id: unlock; UnlockScreen {} }

    ScreenTestCase {
        id: test_case
        name: "Unlock"
        screen_component: unlock

        function test_texts_and_look() {
            open()
            const heading = find("heading")
            compare(heading.text, "Welcome back")
            compare(heading.font.family, "Georgia")
            compare(heading.font.pixelSize, 28)
            compare(heading.font.weight, 700)
            compare(Qt.colorEqual(heading.color, "#29261f"), true)
            compare(heading.horizontalAlignment, Text.AlignHCenter)
            const subtitle = find("subtitle")
            compare(subtitle.text, "Enter your passphrase")
            compare(Qt.colorEqual(subtitle.color, "#6e6a60"), true)
            compare(subtitle.horizontalAlignment, Text.AlignHCenter)
            const field = find("passphrase_field")
            compare(field.placeholderText, "passphrase")
            compare(field.echoMode, TextInput.Password)
            compare(find("label", find("unlock_button")).text, "Unlock")
            compare(Probe.name(heading), "Welcome back")
            compare(Probe.name(subtitle), "Enter your passphrase")
            compare(Probe.role(field), "text input")
            compare([Probe.role(find("unlock_button")), Probe.name(find("unlock_button"))], ["button", "Unlock"])
        }

        function test_layout_data() {
            return [
                { tag: "desktop", mobile: false, w: 920, error: "" },
                { tag: "desktop with error", mobile: false, w: 920, error: "wrong passphrase" },
                { tag: "narrow", mobile: true, w: 920, error: "" },
                { tag: "window narrower than the field", mobile: false, w: 380, error: "" },
            ]
        }

        function test_layout(data) {
            App.force_mobile = data.mobile
            App.content_width = data.w
            App.onboarding_error = data.error
            open()
            const m = margin(data.mobile)
            const names = ["heading", "subtitle", "passphrase_field"].concat(data.error ? ["error_line"] : []).concat(["unlock_button"])
            for (let i = 0; i < names.length; ++i) {
                const item = find(names[i])
                compare(pos(item).x, m, names[i])
                if (names[i] !== "passphrase_field")
                    compare(item.width, data.w - 2 * m, names[i])
                if (i > 0) {
                    const above = find(names[i - 1])
                    compare(pos(item).y - (pos(above).y + above.height), 12, names[i])
                }
            }
            compare(find("passphrase_field").width, 320)
            verify(find("passphrase_field").height >= 32)
            const button = find("unlock_button")
            compare(button.height, 34)
            const label = find("label", button)
            fuzzyCompare(pos(label).x - pos(button).x, (button.width - label.width) / 2, 0.01)
            // The block is centred between the top and the bottom.
            const above = pos(find("heading")).y
            const below = 684 - (pos(button).y + 34)
            fuzzyCompare(above, below, 1)
        }

        function test_error_line_keeps_the_block_centred() {
            open()
            const heading_y = pos(find("heading")).y
            const button_y = pos(find("unlock_button")).y
            App.onboarding_error = "wrong passphrase"
            settle()
            const line = find("error_line")
            compare(pos(line).y - (pos(find("passphrase_field")).y + find("passphrase_field").height), 12)
            fuzzyCompare(heading_y - pos(find("heading")).y, (line.height + 12) / 2, 0.5)
            fuzzyCompare(pos(find("unlock_button")).y - button_y, (line.height + 12) / 2, 0.5)
            const text = line.item
            compare(text.horizontalAlignment, Text.AlignHCenter)
            compare(text.width, 840)
            App.onboarding_error = ""
            settle()
            fuzzyCompare(pos(find("heading")).y, heading_y, 0.01)
        }

        function test_return_and_click_submit() {
            open()
            const field = find("passphrase_field")
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            pause_for_gate()
            keyClick(Qt.Key_Enter)
            pause_for_gate()
            click(find("unlock_button"))
            compare(names_of_calls(), ["unlock_account", "unlock_account", "unlock_account"])
            compare(App.last_args("unlock_account"), [])
            // The click left the focus in the field.
            compare(focused_name(), "passphrase_field")
            compare(find("focus_ring", find("unlock_button")).border.width, 0)
        }

        function test_failed_attempt_keeps_the_text() {
            open()
            const field = find("passphrase_field")
            field.forceActiveFocus()
            for (const key of [Qt.Key_P, Qt.Key_W])
                keyClick(key)
            compare(App.passphrase_input, "pw")
            verify(field.displayText !== "pw")
            keyClick(Qt.Key_Return)
            App.onboarding_error = "wrong passphrase"
            settle()
            compare(field.text, "pw")
            compare(find("error_line").item.text, "wrong passphrase")
            pause_for_gate()
            keyClick(Qt.Key_Return)
            compare(App.call_count("unlock_account"), 2)
        }

        function test_keyboard() {
            App.passphrase_input = "secret"
            open()
            compare(tab_chain(3), ["passphrase_field", "unlock_button", "passphrase_field"])
            keyClick(Qt.Key_Tab)
            compare(find("focus_ring", find("unlock_button")).border.width, 2)
            keyClick(Qt.Key_Space)
            pause_for_gate()
            keyClick(Qt.Key_Return)
            compare(App.call_count("unlock_account"), 2)
            keyClick(Qt.Key_Escape)
            keyClick(Qt.Key_U)
            compare(App.calls().length, 2)
            compare(passed_keys, 2)
        }
    }
}
