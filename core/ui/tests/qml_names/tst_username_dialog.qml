import QtQuick
import Talvex
import TalvexTesting
import Talvex.names

NamesFixture {
    id: fixture
    name: "UsernameDialog"

    Component { id: dialog_component; UsernameDialog {} }

    readonly property string mandatory_text: "Pick a username to finish setting up your account. Contacts use it to add you instead of your long endpoint id. 3–20 chars, a–z 0–9 and _."
    readonly property string claim_text: "Claim a username so contacts can add you without your long endpoint id. 3–20 chars, a–z 0–9 and _."

    function open(options) {
        return make(dialog_component, options)
    }

    function open_in(mode, extra) {
        const o = extra || {}
        return open({ width: o.width, height: o.height, setup: () => {
            App.username_required = mode === "mandatory"
            App.username_busy = !!o.busy
            App.own_username_label = o.label || ""
            App.username_input = o.input || ""
            App.username_status = o.status || ""
        } })
    }

    function primary() { return find("primary_button") }
    function primary_label() { return findChild(primary(), "label") }
    function cancel() { return find("cancel_slot").item }
    // The Cancel button's place in the row is its slot's.
    function cancel_place() { return find("cancel_slot") }

    function test_texts_per_mode_data() {
        return [
            { tag: "mandatory", mode: "mandatory", label: "", title: "Choose your @username",
              explanation: mandatory_text, button: "Continue", cancel: false },
            { tag: "mandatory with a label", mode: "mandatory", label: "@night_owl",
              title: "Choose your @username", explanation: mandatory_text, button: "Continue", cancel: false },
            { tag: "optional, none yet", mode: "optional", label: "", title: "Your @username",
              explanation: claim_text, button: "Save", cancel: true },
            { tag: "optional, set", mode: "optional", label: "@night_owl", title: "Your @username",
              explanation: "Current: @night_owl. A username lets contacts add you without your long endpoint id. 3–20 chars, a–z 0–9 and _.",
              button: "Save", cancel: true },
            // Any non-empty label counts, whatever its form.
            { tag: "optional, odd label", mode: "optional", label: " ", title: "Your @username",
              explanation: "Current:  . A username lets contacts add you without your long endpoint id. 3–20 chars, a–z 0–9 and _.",
              button: "Save", cancel: true },
        ]
    }

    function test_texts_per_mode(data) {
        open_in(data.mode, { label: data.label })
        compare(find("title").text, data.title)
        compare(find("title").font.pixelSize, 18)
        compare(find("explanation").text, data.explanation)
        compare(find("explanation").font.pixelSize, 11)
        compare(primary_label().text, data.button)
        compare(subject.primary_button_label, data.button)
        compare(cancel() !== null, data.cancel)
        compare(find("username_field").placeholderText, "username")
        compare(find("username_field").activeFocus, false)
        verify(findChild(subject, "key_scope").activeFocus)
        compare(Probe.role(find("title")), "text")
        compare(Probe.name(find("title")), data.title)
        compare(Probe.role(find("explanation")), "text")
        compare(Probe.name(find("explanation")), data.explanation)
        compare(Probe.role(primary()), "button")
        compare(Probe.name(primary()), data.button)
        compare(find("status_slot").item, null)
    }

    function test_states_data() {
        return [
            { tag: "optional idle", mode: "optional", busy: false, button: "Save", cancel: true, enabled: true },
            { tag: "optional busy", mode: "optional", busy: true, button: "Saving…", cancel: true, enabled: false },
            { tag: "mandatory idle", mode: "mandatory", busy: false, button: "Continue", cancel: false, enabled: true },
            { tag: "mandatory busy", mode: "mandatory", busy: true, button: "Saving…", cancel: false, enabled: false },
        ]
    }

    // Label, Cancel and field follow the two flags live; the primary button never turns off.
    function test_states(data) {
        open_in(data.mode, { input: "alice" })
        App.username_busy = data.busy
        compare(primary_label().text, data.button)
        compare(Probe.name(primary()), data.button)
        compare(find("username_field").enabled, data.enabled)
        compare(cancel() !== null, data.cancel)
        if (data.cancel) {
            compare(cancel().enabled, data.enabled)
            compare(cancel().text, "Cancel")
            compare(Probe.role(cancel()), "button")
            compare(Probe.name(cancel()), "Cancel")
        }
        click_item(primary())
        compare(call_names(), ["register_username"])
        App.username_busy = false
        compare(primary_label().text, data.mode === "mandatory" ? "Continue" : "Save")
        compare(find("username_field").enabled, true)
    }

    function test_field_is_bound_both_ways() {
        open_in("mandatory")
        const field = find("username_field")
        compare(Probe.role(field), "text input")
        compare(Probe.name(field), "username")
        click_item(field)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_L)
        compare(App.username_input, "al")
        App.username_input = "Night_Owl "
        compare(field.text, "Night_Owl ")
        compare(call_names(), [])
    }

    function test_busy_field_takes_no_typing() {
        open_in("optional", { input: "al" })
        const field = find("username_field")
        click_item(field)
        App.username_busy = true
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_Return)
        compare(App.username_input, "al")
        compare(App.call_count("register_username"), 0)
    }

    function test_confirm_triggers_data() {
        const rows = []
        for (const mode of ["mandatory", "optional"]) {
            for (const busy of [false, true]) {
                for (const how of ["click", "Return on the button", "Space on the button", "Return in the field"]) {
                    // A disabled field takes no Return.
                    if (busy && how === "Return in the field")
                        continue
                    rows.push({ tag: mode + (busy ? " busy, " : ", ") + how, mode: mode, busy: busy, how: how })
                }
            }
        }
        return rows
    }

    // Whatever the mode, the busy flag or the input, every confirm reaches the controller.
    function test_confirm_triggers(data) {
        open_in(data.mode, { busy: data.busy })
        switch (data.how) {
        case "click":
            click_item(primary())
            click_item(primary())
            break
        case "Return on the button":
            tab_to(primary())
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Return)
            break
        case "Space on the button":
            tab_to(primary())
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            break
        case "Return in the field":
            click_item(find("username_field"))
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            break
        }
        compare(call_names(), ["register_username", "register_username"])
        compare(App.username_input, "")
    }

    function test_ways_out_data() {
        return [
            { tag: "mandatory, Escape", mode: "mandatory", how: "escape", closes: false },
            { tag: "mandatory, Escape in the field", mode: "mandatory", how: "escape in field", closes: false },
            { tag: "mandatory, Escape on the button", mode: "mandatory", how: "escape on button", closes: false },
            { tag: "mandatory, backdrop", mode: "mandatory", how: "backdrop", closes: false },
            { tag: "optional, Escape", mode: "optional", how: "escape", closes: true },
            { tag: "optional, Escape in the field", mode: "optional", how: "escape in field", closes: true },
            { tag: "optional, Escape on the button", mode: "optional", how: "escape on button", closes: true },
            { tag: "optional, backdrop", mode: "optional", how: "backdrop", closes: true },
            { tag: "optional busy, Escape", mode: "optional", busy: true, how: "escape", closes: true },
            { tag: "optional busy, backdrop", mode: "optional", busy: true, how: "backdrop", closes: true },
            { tag: "optional, Cancel", mode: "optional", how: "cancel", closes: true },
            { tag: "optional, Cancel press action", mode: "optional", how: "cancel press", closes: true },
            { tag: "optional busy, Cancel", mode: "optional", busy: true, how: "cancel", closes: false },
            { tag: "optional busy, Cancel press action", mode: "optional", busy: true, how: "cancel press", closes: false },
            { tag: "mandatory, card padding", mode: "mandatory", how: "card", closes: false },
            { tag: "optional, card padding", mode: "optional", how: "card", closes: false },
        ]
    }

    function test_ways_out(data) {
        open_in(data.mode, { busy: data.busy, input: "bob" })
        switch (data.how) {
        case "escape": keyClick(Qt.Key_Escape); break
        case "escape in field": click_item(find("username_field")); keyClick(Qt.Key_Escape); break
        case "escape on button": tab_to(primary()); keyClick(Qt.Key_Escape); break
        case "backdrop": click_backdrop(); break
        case "cancel": click_item(cancel()); break
        case "cancel press": verify(Probe.press(cancel())); break
        case "card": click_card_padding(); click_item(find("title")); break
        }
        compare(call_names(), data.closes ? ["close_username_dialog"] : [])
        compare(App.username_input, "bob")
        // A mandatory dialog leaves Escape unhandled, so it travels on to the enclosing items.
        const escape = data.how.startsWith("escape")
        compare(passed_keys, escape && !data.closes ? [Qt.Key_Escape] : [])
    }

    function test_tab_order_data() {
        const optional = ["username_field", "cancel_button", "focus_scope"]
        const mandatory = ["username_field", "focus_scope"]
        return [
            { tag: "optional", mode: "optional", key: Qt.Key_Tab, order: optional.concat(optional) },
            { tag: "mandatory", mode: "mandatory", key: Qt.Key_Tab, order: mandatory.concat(mandatory) },
            { tag: "optional, back", mode: "optional", key: Qt.Key_Backtab,
              order: optional.slice().reverse().concat(optional.slice().reverse()) },
            { tag: "mandatory after an error, back", mode: "mandatory", status: "That name is taken",
              key: Qt.Key_Backtab, order: ["focus_scope", "username_field", "focus_scope", "username_field"] },
        ]
    }

    // Tab goes from the key scope through the field (and Cancel, while there is one) to the
    // primary button, and round again; the key scope, which shows no focus, is no stop.
    function test_tab_order(data) {
        open_in(data.mode, { status: data.status })
        for (const [i, name] of data.order.entries()) {
            keyClick(data.key, data.key === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
            const item = name === "focus_scope" ? findChild(primary(), name) : find(name)
            verify(item.activeFocus, name + " at press " + (i + 1))
        }
    }

    function test_mode_is_live() {
        open_in("mandatory", { label: "@night_owl" })
        const row = find("button_row")
        compare(cancel(), null)
        App.username_required = false
        settle()
        compare(find("title").text, "Your @username")
        verify(find("explanation").text.startsWith("Current: @night_owl. "))
        compare(primary_label().text, "Save")
        verify(cancel() !== null)
        const c = cancel_place()
        const p = primary()
        fuzzyCompare(p.x + p.width, row.width, 1)
        fuzzyCompare(c.x + c.width + 8, p.x, 1)
        compare(cancel().width, c.width)
        compare(cancel().height, 34)
        keyClick(Qt.Key_Escape)
        compare(call_names(), ["close_username_dialog"])
        App.clear_calls()
        App.username_required = true
        settle()
        compare(cancel(), null)
        keyClick(Qt.Key_Escape)
        click_backdrop()
        compare(call_names(), [])
    }

    // The button's width follows its label, and Cancel moves with its left edge.
    function test_primary_width_follows_the_label() {
        open_in("optional")
        const row = find("button_row")
        const widths = {}
        for (const busy of [false, true]) {
            App.username_busy = busy
            settle()
            const p = primary()
            compare(p.width, primary_label().implicitWidth + 40)
            compare(p.height, 34)
            fuzzyCompare(p.x + p.width, row.width, 1)
            fuzzyCompare(cancel_place().x + cancel_place().width + 8, p.x, 1)
            widths[busy] = p.width
        }
        verify(widths[true] > widths[false])
    }

    function test_card_width_data() {
        return [
            { tag: "1000", width: 1000, card: 400 },
            { tag: "420", width: 420, card: 380 },
            { tag: "300", width: 300, card: 260 },
        ]
    }

    function test_card_width(data) {
        open_in("optional", { width: data.width })
        compare(card().width, data.card)
        compare(card().x, (data.width - data.card) / 2)
        compare(find("username_field").width, data.card - 40)
    }

    function test_status_line_data() {
        return [
            { tag: "invalid", status: "Invalid: username must be 3-20 characters, got 2" },
            { tag: "registering", status: "Registering…" },
            { tag: "not configured", status: "Username registry not configured." },
            { tag: "locked", status: "Locked — unlock first." },
            { tag: "busy registry", status: "registry busy, retry in 1500ms" },
            { tag: "markup stays text", status: "<b>taken</b>" },
            { tag: "spaces only", status: "   " },
        ]
    }

    // The line sits between the field and the buttons, 12 from each, and grows the card by
    // its height plus 12; an empty status removes it and its gap.
    function test_status_line(data) {
        open_in("optional")
        const c = card()
        const field = find("username_field")
        const row = find("button_row")
        const bare = c.height
        compare(bare, 20 + find("title").height + find("explanation").height + field.height + 34 + 3 * 12 + 20)
        compare(row.y, field.y + field.height + 12)

        App.username_status = data.status
        settle()
        const line = find("username_status")
        compare(line.text, data.status)
        compare(line.textFormat, Text.PlainText)
        compare(line.font.pixelSize, 11)
        compare(colour_text(line.color), "#6e6a60")
        compare(line.width, c.width - 40)
        compare(Probe.role(line), "text")
        compare(Probe.name(line), data.status)
        const slot = find("status_slot")
        compare(slot.y, field.y + field.height + 12)
        compare(row.y, slot.y + line.height + 12)
        compare(c.height, bare + line.height + 12)

        App.username_status = ""
        settle()
        compare(slot.item, null)
        compare(c.height, bare)
        compare(row.y, field.y + field.height + 12)
    }

    function test_long_status_wraps_and_low_window_scrolls() {
        open_in("mandatory", { height: 300 })
        const c = card()
        App.username_status = "x"
        settle()
        const one_line = find("username_status").height
        App.username_status = "word ".repeat(200)
        settle()
        const line = find("username_status")
        verify(line.height > 4 * one_line)
        compare(line.width, c.width - 40)
        compare(c.height, 260)
        const scroll = find("dialog_scroll")
        verify(scroll.contentHeight > c.height)
        verify(vertical_bar().size < 1)
    }

    // Enter in an empty field goes to the controller, whose answer shows in the line.
    function test_empty_input_reaches_the_controller() {
        open_in("mandatory")
        click_item(find("username_field"))
        keyClick(Qt.Key_Return)
        compare(call_names(), ["register_username"])
        App.username_status = "Invalid: username must be 3-20 characters, got 0"
        settle()
        compare(find("username_status").text, "Invalid: username must be 3-20 characters, got 0")
        verify(subject.visible)
    }

    // A run as the controller drives it: register, busy, failure, then a retry.
    function test_registration_run() {
        open_in("optional")
        const field = find("username_field")
        click_item(field)
        for (const key of [Qt.Key_B, Qt.Key_O, Qt.Key_B])
            keyClick(key)
        click_item(primary())
        compare(call_names(), ["register_username"])
        App.username_busy = true
        App.username_status = "Registering…"
        compare(primary_label().text, "Saving…")
        compare(cancel().enabled, false)
        compare(field.enabled, false)
        compare(find("username_status").text, "Registering…")
        App.username_busy = false
        App.username_status = "name taken"
        compare(primary_label().text, "Save")
        compare(cancel().enabled, true)
        compare(field.enabled, true)
        compare(field.text, "bob")
        compare(find("username_status").text, "name taken")
    }
}
