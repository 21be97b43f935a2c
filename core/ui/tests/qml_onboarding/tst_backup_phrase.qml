import QtQuick
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// The save-backup-phrase screen and its two action rows.
Item {
    id: scene
    width: 1000
    height: 800
    Keys.onPressed: (event) => { if (![Qt.Key_Shift, Qt.Key_Tab, Qt.Key_Backtab].includes(event.key)) test_case.passed_keys += 1 }

    Component { id: backup; SaveBackupPhraseScreen {} }

    ScreenTestCase {
        id: test_case
        name: "BackupPhrase"
        screen_component: backup

        readonly property string phrase: "abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid acoustic acquire across act action actor actress actual"

        function init() {
            App.reset()
            App.content_width = 920
            App.content_height = 684
            App.new_backup_phrase = phrase
            passed_keys = 0
        }

        function row() {
            return find(App.force_mobile ? "PhraseActionsB" : "PhraseActionsA")
        }

        function test_texts_and_look() {
            open()
            const heading = find("heading")
            compare(heading.text, "Save your backup phrase")
            compare(heading.font.family, "Georgia")
            compare(heading.font.pixelSize, 26)
            compare(heading.font.weight, 700)
            compare(Qt.colorEqual(heading.color, "#29261f"), true)
            compare(heading.wrapMode, Text.NoWrap)
            const explanation = find("explanation")
            compare(explanation.text, "These 24 words are the ONLY way to recover your account if you lose this device. Write them down on paper. Anyone with these words can read your messages \u2014 keep them secret.")
            compare(explanation.text.length, 173)
            compare(Qt.colorEqual(explanation.color, "#6e6a60"), true)
            compare(explanation.wrapMode, Text.WordWrap)
            const box = find("phrase_box")
            compare(Qt.colorEqual(box.color, "#fbfaf6"), true)
            compare(box.radius, 11)
            const field = find("phrase_field")
            compare(field.text, phrase)
            compare(field.font.family, "JetBrains Mono")
            compare(field.font.pixelSize, 14)
            compare(Qt.colorEqual(field.color, "#6e6a60"), true)
            compare(field.readOnly, true)
            compare(field.wrapMode, TextEdit.WordWrap)
            compare(Probe.role(field), "text input")
            compare(Probe.name(heading), "Save your backup phrase")
            compare(find("copy_button").text, "Copy phrase")
            compare(find("postpone_button").text, "Maybe later")
            compare(find("label", find("confirm_button")).text, "I wrote it down")
        }

        function test_phrase_follows_the_root_and_cannot_be_edited() {
            open()
            const field = find("phrase_field")
            field.forceActiveFocus()
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Backspace)
            compare(field.text, phrase)
            compare(App.new_backup_phrase, phrase)
            App.new_backup_phrase = ""
            compare(field.text, "")
            verify(find("phrase_box").height >= 200)
        }

        function test_column_data() {
            return [
                { tag: "desktop", mobile: false, h: 684 },
                { tag: "desktop tall", mobile: false, h: 900 },
                { tag: "narrow", mobile: true, h: 684 },
            ]
        }

        function test_column(data) {
            App.force_mobile = data.mobile
            App.content_height = data.h
            open()
            const m = margin(data.mobile)
            const heading = find("heading")
            const box = find("phrase_box")
            const actions = row()
            compare(pos(heading).y, m)
            for (const item of [heading, find("explanation"), box, actions]) {
                compare(pos(item).x, m)
                compare(item.width, 920 - 2 * m)
            }
            // Only the phrase box stretches: the action row sits m above the bottom edge.
            compare(pos(actions).y + actions.height, data.h - m)
            compare(pos(actions).y - (pos(box).y + box.height), 16)
            compare(pos(box).y - (pos(find("explanation")).y + find("explanation").height), 16)
            const field = find("phrase_field")
            compare(pos(field).x - pos(box).x, 16)
            compare(pos(field).y - pos(box).y, 16)
            compare(field.width, box.width - 32)
            compare(field.height, box.height - 32)
        }

        function test_the_rows_switch_with_force_mobile() {
            open()
            verify(findChild(screen, "PhraseActionsA") !== null)
            compare(findChild(screen, "PhraseActionsB"), null)
            App.force_mobile = true
            settle()
            compare(findChild(screen, "PhraseActionsA"), null)
            verify(findChild(screen, "PhraseActionsB") !== null)
            compare(pos(find("heading")).x, 20)
            // The new row takes the column's width and the bottom place.
            for (const name of ["confirm_button", "copy_button", "postpone_button"])
                compare(find(name, row()).width, 880, name)
            compare(pos(row()).y + row().height, 684 - 20)
            App.force_mobile = false
            settle()
            verify(findChild(screen, "PhraseActionsA") !== null)
            compare(findChild(screen, "PhraseActionsB"), null)
            compare(row().width, 840)
            compare(pos(find("confirm_button")).x + find("confirm_button").width, 880)
        }

        function test_row_geometry_data() {
            return [
                { tag: "920", w: 920 },
                { tag: "1400", w: 1400 },
            ]
        }

        function test_row_geometry(data) {
            App.content_width = data.w
            open()
            const copy = find("copy_button")
            const later = find("postpone_button")
            const confirm = find("confirm_button")
            const right = data.w - 40
            compare(pos(copy).x, 40)
            compare(pos(confirm).x + confirm.width, right)
            compare(pos(confirm).x - (pos(later).x + later.width), 8)
            compare(confirm.width, Math.ceil(find("label", confirm).implicitWidth + 40))
            compare(confirm.height, 34)
            compare(row().height, 34)
            compare(copy.height, 34)
            compare(later.height, 34)
            compare(pos(copy).y, pos(confirm).y)
        }

        function test_column_geometry() {
            App.force_mobile = true
            open()
            const confirm = find("confirm_button")
            const copy = find("copy_button")
            const later = find("postpone_button")
            for (const item of [confirm, copy, later]) {
                compare(pos(item).x, 20)
                compare(item.width, 880)
            }
            compare(confirm.height, 34)
            compare(pos(copy).y - (pos(confirm).y + 34), 8)
            compare(pos(later).y - (pos(copy).y + copy.height), 8)
            verify(pos(confirm).y < pos(copy).y)
        }

        function test_actions_data() {
            return [
                { tag: "row", mobile: false },
                { tag: "column", mobile: true },
            ]
        }

        function test_actions(data) {
            App.force_mobile = data.mobile
            open()
            click(find("copy_button"))
            click(find("copy_button"))
            click(find("postpone_button"))
            click(find("confirm_button"))
            compare(names_of_calls(), ["copy_backup_phrase", "copy_backup_phrase", "postpone_phrase_backup", "confirm_phrase_saved"])
            compare(App.screen, 0)
            compare(Probe.role(find("copy_button")), "button")
            compare(Probe.role(find("confirm_button")), "button")
            compare(Probe.name(find("confirm_button")), "I wrote it down")
        }

        function test_tab_order_data() {
            return [
                { tag: "row", mobile: false, chain: ["phrase_field", "copy_button", "postpone_button", "confirm_button", "phrase_field"] },
                { tag: "column", mobile: true, chain: ["phrase_field", "confirm_button", "copy_button", "postpone_button", "phrase_field"] },
            ]
        }

        function test_tab_order(data) {
            App.force_mobile = data.mobile
            open()
            compare(tab_chain(data.chain.length), data.chain)
        }

        function test_confirm_keys() {
            open()
            screen.forceActiveFocus()
            find("focus_scope", find("confirm_button")).forceActiveFocus(Qt.TabFocusReason)
            compare(find("focus_ring", find("confirm_button")).border.width, 2)
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Space)
            compare(App.call_count("confirm_phrase_saved"), 2)
            keyClick(Qt.Key_Escape)
            keyClick(Qt.Key_Q)
            compare(App.calls().length, 2)
            compare(passed_keys, 2)
        }

        function test_click_gives_confirm_no_focus() {
            open()
            click(find("confirm_button"))
            compare(App.call_count("confirm_phrase_saved"), 1)
            compare(find("focus_ring", find("confirm_button")).border.width, 0)
        }
    }
}
