import QtQuick
import Talvex
import TalvexTesting
import Talvex.backup

ProfileFixture {
    id: fixture
    name: "BackupPhraseDialog"

    Component { id: dialog_component; BackupPhraseDialog {} }

    readonly property string prompt_text: "Enter your passphrase to reveal the 24-word phrase."
    readonly property string warning_text: "Keep these 24 words safe and offline. Anyone with them can read your messages."
    // 24 of the longest words of the list: the most lines the phrase can take.
    readonly property string long_phrase: ("abstract absolute accident activity actually addicted " +
        "advanced aircraft alphabet aluminum ambition anchovy ancestor announce anything applause " +
        "approval aquarium argument artefact artwork asthma attitude auction")

    function open(options) {
        const o = Object.assign({}, options || {})
        const setup = o.setup
        o.setup = () => {
            App.backup_dialog_step = o.step !== undefined ? o.step : 1
            App.revealed_phrase = o.phrase !== undefined ? o.phrase : (App.backup_dialog_step === 2 ? long_phrase : "")
            App.reveal_error = o.error || ""
            if (setup)
                setup()
        }
        return make(dialog_component, o)
    }

    function card() {
        return find("dialog_card")
    }

    function test_prompt_looks_layout_and_accessibility() {
        open()
        const c = card()
        compare([c.width, c.x], [460, 270])
        const title = find("title")
        compare([title.text, title.font.pixelSize, title.font.weight, colour_text(title.color)], ["Backup phrase", 18, 700, "#29261f"])
        const prompt = find("reveal_phrase_prompt")
        compare(box(title, c), [20, 20, 420, Math.round(title.implicitHeight)])
        compare(box(prompt, c), [20, Math.round(20 + title.height + 12), 420, Math.round(prompt.implicitHeight)])
        compare(c.height, 20 + title.height + 12 + prompt.height + 20)
        const text = find("prompt_text")
        compare([text.text, text.font.pixelSize, colour_text(text.color), text.wrapMode], [prompt_text, 11, "#6e6a60", Text.WordWrap])
        const field = find("passphrase_field")
        compare([field.placeholderText, field.echoMode], ["passphrase", TextInput.Password])
        verify(field.height >= 32)
        const row = find("button_row")
        compare(box(field, prompt), [0, Math.round(text.height + 12), 420, Math.round(field.height)])
        compare(box(row, prompt), [0, Math.round(text.height + 12 + field.height + 12), 420, 34])
        const reveal = find("reveal_button")
        const cancel = find("cancel_button")
        compare(box(reveal, row), [Math.round(420 - reveal.width), 0, Math.round(find("label", reveal).implicitWidth + 40), 34])
        compare(box(cancel, row), [Math.round(420 - reveal.width - 8 - cancel.width), 0, Math.round(cancel.width), 34])
        compare(find("error_line").item, null)
        const roles = [[title, "text", "Backup phrase"], [text, "text", prompt_text], [cancel, "button", "Cancel"],
                       [reveal, "button", "Reveal"]]
        for (const [item, role, label] of roles)
            compare([Probe.role(item), Probe.name(item)], [role, label], item.objectName)
        compare(Probe.role(field), "text input")
        for (const item of [find("touch", reveal), prompt, row, c])
            compare(Probe.role(item), "none", item.objectName)
        verify(find("key_scope").activeFocus)
    }

    // The typed passphrase never reaches assistive technology.
    function test_passphrase_field_keeps_its_text_from_accessibility() {
        open()
        const field = find("passphrase_field")
        click_item(field)
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_E)
        compare(App.reveal_passphrase_input, "se")
        compare(Probe.readable_texts(field).filter(t => t.indexOf("se") >= 0), [])
        verify(Probe.password(field))
        verify(Probe.name(field).indexOf("se") < 0)
        App.reveal_passphrase_input = "secret words"
        compare(field.text, "secret words")
        compare(Probe.readable_texts(field).filter(t => t.indexOf("secret") >= 0), [])
    }

    function test_reveal_triggers_data() {
        return [
            { tag: "Return in the field", how: "return" },
            { tag: "Enter in the field", how: "enter" },
            { tag: "click on Reveal with an empty field", how: "click" },
            { tag: "Return on the focused Reveal", how: "tab_return" },
            { tag: "Space on the focused Reveal", how: "tab_space" },
        ]
    }

    function test_reveal_triggers(data) {
        open()
        const field = find("passphrase_field")
        switch (data.how) {
        case "return": click_item(field); keyClick(Qt.Key_Return); break
        case "enter": click_item(field); keyClick(Qt.Key_Enter); break
        case "click": click_item(find("reveal_button")); break
        case "tab_return":
        case "tab_space":
            click_item(field)
            keyClick(Qt.Key_Tab)
            verify(find("cancel_button").activeFocus)
            keyClick(Qt.Key_Tab)
            compare(find("focus_ring", find("reveal_button")).border.width, 2)
            keyClick(data.how === "tab_return" ? Qt.Key_Return : Qt.Key_Space)
            break
        }
        compare(timeline(), ["call reveal_backup_phrase()"])
        compare(passed_keys, [])
    }

    function test_wrong_passphrase_shows_the_error_under_the_field() {
        open()
        const field = find("passphrase_field")
        click_item(field)
        keyClick(Qt.Key_X)
        const row_y = find("button_row").y
        const card_height = card().height
        App.reveal_error = "wrong passphrase"
        settle()
        const line = find("error_line").item
        verify(line !== null)
        compare([line.text, line.font.pixelSize, colour_text(line.color), line.wrapMode], ["wrong passphrase", 11, "#c2503c", Text.NoWrap])
        compare([Probe.role(line), Probe.name(line)], ["text", "wrong passphrase"])
        compare(Math.round(find("error_line").y), Math.round(field.y + field.height + 12))
        compare(find("button_row").y, row_y + line.height + 12)
        compare(card().height, card_height + line.height + 12)
        compare(field.text, "x")
        App.reveal_error = ""
        settle()
        compare(find("error_line").item, null)
        compare(find("button_row").y, row_y)
    }

    function test_ways_out_data() {
        return [
            { tag: "Cancel", step: 1, how: "cancel" },
            { tag: "Escape at the prompt", step: 1, how: "escape" },
            { tag: "Escape from the focused field", step: 1, how: "field_escape" },
            { tag: "scrim at the prompt", step: 1, how: "scrim" },
            { tag: "Done", step: 2, how: "done" },
            { tag: "Escape at the words", step: 2, how: "escape" },
            { tag: "Escape from the focused Done", step: 2, how: "done_escape" },
            { tag: "Return on the focused Done", step: 2, how: "done_return" },
            { tag: "Space on the focused Done", step: 2, how: "done_space" },
            { tag: "scrim at the words", step: 2, how: "scrim" },
            { tag: "Escape with no step content", step: 3, how: "escape" },
        ]
    }

    function test_ways_out(data) {
        open({ step: data.step })
        switch (data.how) {
        case "cancel": click_item(find("cancel_button")); break
        case "escape": keyClick(Qt.Key_Escape); break
        case "field_escape": click_item(find("passphrase_field")); keyClick(Qt.Key_Escape); break
        case "scrim": mouseClick(fixture, 10, 10); break
        case "done": click_item(find("done_button")); break
        case "done_escape":
        case "done_return":
        case "done_space":
            keyClick(Qt.Key_Tab)
            verify(find("phrase_field").activeFocus)
            keyClick(Qt.Key_Tab)
            compare(find("focus_ring", find("done_button")).border.width, 2)
            keyClick(data.how === "done_escape" ? Qt.Key_Escape : data.how === "done_return" ? Qt.Key_Return : Qt.Key_Space)
            break
        }
        compare(timeline(), ["call close_backup_phrase()"])
        compare(passed_keys, [])
        compare(underneath_presses, 0)
    }

    function test_clicks_inside_the_card_do_nothing() {
        for (const step of [1, 2]) {
            open({ step: step })
            click_item(find("title"))
            click_at(card(), 8, card().height - 8)
            click_item(find(step === 1 ? "prompt_text" : "warning_text"))
            compare(timeline(), [], "step " + step)
        }
    }

    function test_revealed_view_looks_and_accessibility() {
        open({ step: 2 })
        const c = card()
        const view = find("phrase_revealed_view")
        compare(box(view, c), [20, Math.round(20 + find("title").height + 12), 420, Math.round(view.implicitHeight)])
        const warning = find("warning_text")
        compare([warning.text, warning.font.pixelSize, colour_text(warning.color)], [warning_text, 11, "#6e6a60"])
        const phrase_box = find("phrase_box")
        compare([colour_text(phrase_box.color), phrase_box.radius], ["#f3f1ea", 7])
        const field = find("phrase_field")
        compare([field.text, field.font.family, field.font.pixelSize, colour_text(field.color), field.readOnly],
                [long_phrase, "JetBrains Mono", 13, "#6e6a60", true])
        compare(box(field, phrase_box), [12, 8, 396, Math.round(phrase_box.height - 16)])
        const done = find("done_button")
        compare(box(done, find("button_row")), [Math.round(420 - done.width), 0, Math.round(find("label", done).implicitWidth + 40), 34])
        compare([Probe.role(warning), Probe.name(warning)], ["text", warning_text])
        compare(Probe.role(field), "text input")
        verify(Probe.readable_texts(field).indexOf(long_phrase) >= 0, Probe.readable_texts(field).join("|"))
        compare([Probe.role(done), Probe.name(done)], ["button", "Done"])
        for (const item of [phrase_box, view])
            compare(Probe.role(item), "none", item.objectName)
        compare(find("prompt_cell").item, null)
    }

    // All 24 words show inside the box, however narrow the card; the box grows for them.
    function test_all_words_visible_data() {
        return [
            { tag: "widest", w: 1600 },
            { tag: "narrowest window", w: 720 },
            { tag: "narrow content area", w: 300 },
        ]
    }

    function test_all_words_visible(data) {
        open({ step: 2, width: data.w, height: 900 })
        const field = find("phrase_field")
        const phrase_box = find("phrase_box")
        verify(field.lineCount >= 3, "lines " + field.lineCount)
        verify(field.contentHeight <= field.height + 0.5, field.contentHeight + " > " + field.height)
        verify(phrase_box.height >= 90)
        compare(phrase_box.height, Math.max(90, field.implicitHeight + 16))
        const last = field.positionToRectangle(field.length - 1)
        verify(last.y + last.height <= field.height + 0.5, "the last word is cut off")
        compare(card().height, find("dialog_body").implicitHeight + 40)
    }

    function test_short_phrase_keeps_the_box_at_90() {
        open({ step: 2, phrase: "" })
        compare(find("phrase_box").height, 90)
        compare(find("phrase_field").text, "")
    }

    function test_words_are_selectable_and_read_only() {
        open({ step: 2 })
        const field = find("phrase_field")
        click_item(field)
        verify(field.activeFocus)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        compare(field.selectedText, long_phrase)
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(field.text, long_phrase)
        compare(App.revealed_phrase, long_phrase)
        compare(timeline(), [])
    }

    function test_step_change_swaps_the_content_in_the_same_card() {
        open()
        const frame = subject
        const prompt_height = card().height
        App.backup_dialog_step = 2
        App.revealed_phrase = long_phrase
        settle()
        compare(subject, frame)
        compare(find("prompt_cell").item, null)
        verify(find("revealed_cell").item !== null)
        verify(card().height !== prompt_height)
        App.backup_dialog_step = 3
        settle()
        compare([find("prompt_cell").item, find("revealed_cell").item], [null, null])
        compare(card().height, 20 + find("title").height + 20)
    }

    function test_low_area_scrolls_to_the_buttons() {
        open({ step: 2, height: 200 })
        const c = card()
        compare([c.height, c.y], [160, 20])
        mouseWheel(c, c.width / 2, c.height / 2, 0, -2000)
        click_item(find("done_button"))
        compare(timeline(), ["call close_backup_phrase()"])
    }
}
