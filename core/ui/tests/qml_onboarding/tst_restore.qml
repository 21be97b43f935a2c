import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// The restore screen: the words box, the new passphrase and the paste and restore actions.
Item {
    id: scene
    width: 1000
    height: 800
    Keys.onPressed: (event) => { if (![Qt.Key_Shift, Qt.Key_Tab, Qt.Key_Backtab].includes(event.key)) test_case.passed_keys += 1 }

    Component { id: restore; RestoreScreen {} }

    ScreenTestCase {
        id: test_case
        name: "Restore"
        screen_component: restore

        function test_texts_and_look() {
            open()
            const heading = find("heading")
            compare(heading.text, "Restore from backup phrase")
            compare(heading.font.family, "Georgia")
            compare(heading.font.pixelSize, 26)
            compare(heading.font.weight, 700)
            compare(Qt.colorEqual(heading.color, "#29261f"), true)
            compare(heading.wrapMode, Text.NoWrap)
            const subtitle = find("subtitle")
            compare(subtitle.text, "Type or paste your 24 words separated by spaces.")
            compare(Qt.colorEqual(subtitle.color, "#6e6a60"), true)
            compare(subtitle.wrapMode, Text.NoWrap)
            compare(find("paste_button").text, "Paste 24 words")
            const box = find("phrase_box")
            compare(Qt.colorEqual(box.color, "#fbfaf6"), true)
            compare(box.radius, 11)
            const words = find("phrase_input")
            compare(words.font.pixelSize, 13)
            compare(words.font.family, "Inter")
            compare(Qt.colorEqual(words.color, "#6e6a60"), true)
            compare(words.wrapMode, TextEdit.WordWrap)
            compare(words.readOnly, false)
            const field = find("passphrase_field")
            compare(field.placeholderText, "new passphrase for this device")
            compare(field.echoMode, TextInput.Password)
            compare(find("label", find("restore_button")).text, "Restore")
            compare(Probe.role(find("paste_button")), "button")
            compare(Probe.name(find("paste_button")), "Paste 24 words")
            compare(Probe.role(words), "text input")
            compare(Probe.name(subtitle), "Type or paste your 24 words separated by spaces.")
        }

        function test_layout_data() {
            return [
                { tag: "desktop", mobile: false, h: 684 },
                { tag: "desktop tall", mobile: false, h: 1200 },
                { tag: "narrow", mobile: true, h: 684 },
            ]
        }

        function test_layout(data) {
            App.force_mobile = data.mobile
            App.content_height = data.h
            open()
            const m = margin(data.mobile)
            const names = ["heading", "subtitle", "paste_row", "phrase_box", "passphrase_field", "button_row"]
            compare(pos(find("heading")).y, m)
            for (let i = 0; i < names.length; ++i) {
                const item = find(names[i])
                compare(pos(item).x, m, names[i])
                compare(item.width, 920 - 2 * m, names[i])
                if (i > 0) {
                    const above = find(names[i - 1])
                    compare(pos(item).y - (pos(above).y + above.height), 12, names[i])
                }
            }
            // A taller window changes no cell.
            compare(find("phrase_box").height, 100)
            const paste = find("paste_button")
            compare(pos(paste).x, m)
            compare(paste.width, Math.ceil(paste.implicitWidth))
            compare(paste.height, find("paste_row").height)
            verify(paste.height >= 32)
            const words = find("phrase_input")
            compare(pos(words).x - pos(find("phrase_box")).x, 12)
            compare(pos(words).y - pos(find("phrase_box")).y, 12)
            compare(words.width, find("phrase_box").width - 24)
            compare(words.height, 76)
            const button = find("restore_button")
            compare(button.width, Math.ceil(find("label", button).implicitWidth + 40))
            compare(button.height, 34)
            compare(pos(button).x + button.width, 920 - m)
        }

        function test_words_field_is_bound_both_ways() {
            open()
            const words = find("phrase_input")
            words.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_B)
            compare(App.restore_phrase_input, "ab")
            // Return in the words box is a line break, not a restore.
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_C)
            compare(App.restore_phrase_input, "ab\nc")
            compare(App.calls().length, 0)
            // A paste by the controller replaces what was typed.
            App.restore_phrase_input = "abandon ability able"
            compare(words.text, "abandon ability able")
            keyClick(Qt.Key_End, Qt.ControlModifier)
            keyClick(Qt.Key_X)
            compare(App.restore_phrase_input, "abandon ability ablex")
        }

        function test_long_text_scrolls_inside_the_box() {
            App.content_width = 300
            App.restore_phrase_input = Array(24).fill("abandon").join(" ")
            open()
            const words = find("phrase_input")
            const view = find("phrase_view")
            verify(words.implicitHeight > 76)
            compare(view.height, 76)
            verify(view.clip)
            // The field below stays where the box ends.
            compare(pos(find("passphrase_field")).y, pos(find("phrase_box")).y + 112)
            words.forceActiveFocus()
            keyClick(Qt.Key_End, Qt.ControlModifier)
            keyClick(Qt.Key_X)
            verify(view.contentY > 0)
            const cursor = words.cursorRectangle
            verify(cursor.y + cursor.height <= view.contentY + view.height)
            verify(App.restore_phrase_input.endsWith("abandonx"))
        }

        function test_passphrase_field() {
            App.passphrase_input = "old"
            open()
            const field = find("passphrase_field")
            compare(field.text, "old")
            field.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_Z)
            compare(App.passphrase_input, "oldz")
            verify(field.displayText !== "oldz")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            compare(App.calls().length, 0)
            compare(focused_name(), "passphrase_field")
        }

        function test_buttons() {
            open()
            click(find("paste_button"))
            click(find("paste_button"))
            click(find("restore_button"))
            compare(names_of_calls(), ["paste_backup_phrase", "paste_backup_phrase", "restore_account"])
            compare(find("focus_ring", find("restore_button")).border.width, 0)
            compare(App.screen, 0)
        }

        function test_keyboard() {
            open()
            compare(tab_chain(5), ["paste_button", "phrase_input", "passphrase_field", "restore_button", "paste_button"])
            keyClick(Qt.Key_Backtab)
            compare(focused_name(), "restore_button")
            compare(find("focus_ring", find("restore_button")).border.width, 2)
            keyClick(Qt.Key_Return)
            pause_for_gate()
            keyClick(Qt.Key_Space)
            compare(names_of_calls(), ["restore_account", "restore_account"])
            keyClick(Qt.Key_R)
            keyClick(Qt.Key_Escape)
            compare(App.calls().length, 2)
            compare(passed_keys, 2)
        }
    }
}
