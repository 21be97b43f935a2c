import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// The set-passphrase screen: two password fields bound to the root and the "Create account"
// button, the only way on.
Item {
    id: scene
    width: 1000
    height: 800
    Keys.onPressed: (event) => { if (![Qt.Key_Shift, Qt.Key_Tab, Qt.Key_Backtab].includes(event.key)) test_case.passed_keys += 1 }

    Component { id: set_passphrase; SetPassphraseScreen {} }

    ScreenTestCase {
        id: test_case
        name: "SetPassphrase"
        screen_component: set_passphrase

        function test_texts_and_look() {
            open()
            compare(Qt.colorEqual(screen.color, "#f3f1ea"), true)
            const heading = find("heading")
            compare(heading.text, "Set a passphrase")
            compare(heading.font.family, "Georgia")
            compare(heading.font.pixelSize, 26)
            compare(heading.font.weight, 700)
            compare(Qt.colorEqual(heading.color, "#29261f"), true)
            compare(heading.horizontalAlignment, Text.AlignLeft)
            compare(heading.wrapMode, Text.NoWrap)
            compare(heading.clip, true)
            const subtitle = find("subtitle")
            compare(subtitle.text, "Used to unlock this device. Not stored anywhere \u2014 if you forget it, you'll need the 24-word phrase to recover.")
            compare(Qt.colorEqual(subtitle.color, "#6e6a60"), true)
            compare(subtitle.wrapMode, Text.WordWrap)
            compare(subtitle.font.family, "Inter")
            compare(find("passphrase_field").placeholderText, "passphrase")
            compare(find("repeat_field").placeholderText, "repeat passphrase")
            compare(find("label", find("create_button")).text, "Create account")
            compare(Probe.name(heading), "Set a passphrase")
            compare(Probe.role(find("passphrase_field")), "text input")
            compare([Probe.role(find("create_button")), Probe.name(find("create_button"))], ["button", "Create account"])
        }

        function test_fields_mask_what_is_typed() {
            open()
            for (const name of ["passphrase_field", "repeat_field"]) {
                const field = find(name)
                compare(field.echoMode, TextInput.Password, name)
                field.forceActiveFocus()
                keyClick(Qt.Key_S)
                keyClick(Qt.Key_3)
                compare(field.text, "s3")
                verify(field.displayText !== "s3")
                compare(field.displayText.length, 2)
            }
            compare(App.passphrase_input, "s3")
            compare(App.passphrase_repeat_input, "s3")
        }

        function test_fields_follow_the_root() {
            App.passphrase_input = "kept"
            open()
            compare(find("passphrase_field").text, "kept")
            App.passphrase_repeat_input = "again"
            compare(find("repeat_field").text, "again")
            // After a typed edit the field still shows what the controller writes.
            find("repeat_field").forceActiveFocus()
            keyClick(Qt.Key_X)
            compare(App.passphrase_repeat_input, "againx")
            App.passphrase_repeat_input = ""
            App.passphrase_input = ""
            compare(find("repeat_field").text, "")
            compare(find("passphrase_field").text, "")
        }

        function test_layout_data() {
            return [
                { tag: "desktop", mobile: false, w: 920 },
                { tag: "narrow", mobile: true, w: 920 },
                { tag: "wide", mobile: false, w: 1800 },
            ]
        }

        function test_layout(data) {
            App.force_mobile = data.mobile
            App.content_width = data.w
            open()
            const m = margin(data.mobile)
            const names = ["heading", "subtitle", "passphrase_field", "repeat_field", "button_row"]
            compare(pos(find("heading")).y, m)
            for (let i = 0; i < names.length; ++i) {
                const item = find(names[i])
                compare(pos(item).x, m, names[i])
                compare(item.width, data.w - 2 * m, names[i])
                if (i > 0) {
                    const above = find(names[i - 1])
                    compare(pos(item).y - (pos(above).y + above.height), 12, names[i])
                }
            }
            verify(find("passphrase_field").height >= 32)
            compare(find("button_row").height, 34)
            const button = find("create_button")
            const label = find("label", button)
            compare(button.width, Math.ceil(label.implicitWidth + 40))
            compare(button.height, 34)
            compare(pos(button).x + button.width, data.w - m)
            fuzzyCompare(pos(label).x - pos(button).x, (button.width - label.width) / 2, 0.01)
        }

        function test_narrow_window_clips_the_heading() {
            App.content_width = 200
            open()
            compare(find("heading").lineCount, 1)
            verify(find("heading").implicitWidth > find("heading").width)
            verify(find("subtitle").lineCount > 1)
        }

        function test_click_with_empty_fields() {
            open()
            click(find("create_button"))
            compare(names_of_calls(), ["create_account"])
            compare(App.last_args("create_account"), [])
            compare(find("focus_ring", find("create_button")).border.width, 0)
            compare(focused_name(), "")
        }

        function test_return_in_the_fields_does_nothing() {
            open()
            for (const name of ["passphrase_field", "repeat_field"]) {
                find(name).forceActiveFocus()
                keyClick(Qt.Key_Return)
                keyClick(Qt.Key_Enter)
                compare(focused_name(), name)
            }
            compare(App.calls().length, 0)
        }

        function test_keyboard() {
            open()
            compare(tab_chain(4), ["passphrase_field", "repeat_field", "create_button", "passphrase_field"])
            keyClick(Qt.Key_Backtab)
            compare(focused_name(), "create_button")
            compare(find("focus_ring", find("create_button")).border.width, 2)
            for (const key of [Qt.Key_Return, Qt.Key_Space, Qt.Key_Enter]) {
                keyClick(key)
                pause_for_gate()
            }
            compare(App.call_count("create_account"), 3)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Escape)
            compare(App.calls().length, 3)
            compare(passed_keys, 2)
        }
    }
}
