import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Talvex
import Talvex.onboarding

// What the first-run and account screens share: the error line of the three account screens,
// one submission per activation while a handler blocks, and vertical scrolling in a window
// too short for the column (and never sideways).
Item {
    id: scene
    width: 1000
    height: 800

    Component { id: welcome; WelcomeScreen {} }
    Component { id: backup; SaveBackupPhraseScreen {} }
    Component { id: set_passphrase; SetPassphraseScreen {} }
    Component { id: restore; RestoreScreen {} }
    Component { id: unlock; UnlockScreen {} }

    ScreenTestCase {
        id: test_case
        name: "ScreenFrame"

        function account_screens() {
            return [
                { tag: "set passphrase", component: set_passphrase, above: "repeat_field", below: "button_row", button: "create_button", callback: "create_account", centred: false },
                { tag: "restore", component: restore, above: "passphrase_field", below: "button_row", button: "restore_button", callback: "restore_account", centred: false },
                { tag: "unlock", component: unlock, above: "passphrase_field", below: "unlock_button", button: "unlock_button", callback: "unlock_account", centred: true },
            ]
        }

        function all_screens() {
            return [
                { tag: "welcome", component: welcome, button: "restore_button" },
                { tag: "backup phrase", component: backup, button: "confirm_button" },
                { tag: "backup phrase narrow", component: backup, button: "postpone_button", mobile: true },
            ].concat(account_screens())
        }

        function error_line() {
            return findChild(screen, "error_line")
        }

        function test_error_line_data() {
            return account_screens()
        }

        function test_error_line(data) {
            open(data.component)
            compare(error_line().item, null)
            const above = find(data.above)
            const below = find(data.below)
            const gap = () => pos(below).y - (pos(above).y + above.height)
            compare(gap(), 12)

            App.onboarding_error = "passphrase cannot be empty"
            settle()
            const line = error_line().item
            verify(line !== null)
            compare(line.text, "passphrase cannot be empty")
            compare(Qt.colorEqual(line.color, "#c2503c"), true)
            compare(line.wrapMode, Text.NoWrap)
            compare(line.horizontalAlignment, data.centred ? Text.AlignHCenter : Text.AlignLeft)
            compare(pos(line).x, 40)
            compare(line.width, 840)
            compare(pos(line).y - (pos(above).y + above.height), 12)
            compare(pos(below).y - (pos(line).y + line.height), 12)
            compare(gap(), line.height + 24)

            // Another text keeps the instance.
            App.onboarding_error = "passphrases do not match"
            settle()
            compare(error_line().item, line)
            compare(line.text, "passphrases do not match")

            // A long text stays on one line.
            App.onboarding_error = "x".repeat(400)
            settle()
            compare(line.lineCount, 1)

            App.force_mobile = true
            settle()
            compare(pos(line).x, 20)
            compare(line.width, 880)

            // Only spaces is still a text.
            App.onboarding_error = " "
            settle()
            compare(error_line().item, line)

            App.onboarding_error = ""
            settle()
            compare(error_line().item, null)
            compare(gap(), 12)
        }

        function test_error_present_at_creation_data() {
            return account_screens()
        }

        function test_error_present_at_creation(data) {
            App.onboarding_error = "wrong passphrase"
            open(data.component)
            verify(error_line().item !== null)
            compare(error_line().item.text, "wrong passphrase")
            // Typing does not clear it: only the controller does.
            find(data.above === "repeat_field" ? "repeat_field" : "passphrase_field").forceActiveFocus()
            keyClick(Qt.Key_K)
            compare(App.onboarding_error, "wrong passphrase")
        }

        // The controller derives the key inside the handler, on the UI thread; what the user
        // pressed meanwhile arrives right after it returns and must not start a second run.
        function test_one_run_per_activation_data() {
            return account_screens()
        }

        function test_one_run_per_activation(data) {
            open(data.component)
            const button = find(data.button)
            const runs = () => App.call_count(data.callback)
            // The gate drops what comes within its 250 ms after a run. A timer of the same length
            // started before the run fires before the gate's: while it has not, the gate is
            // shut. An attempt that a busy machine slowed past it shows nothing and is made again.
            for (let attempt = 1; ; ++attempt) {
                pause_for_gate()
                const before = runs()
                const within = after(find("submit_gate").settle_ms)
                click(button)
                click(button)
                find("focus_scope", button).forceActiveFocus(Qt.TabFocusReason)
                keyClick(Qt.Key_Return)
                keyClick(Qt.Key_Space)
                if (data.tag === "unlock") {
                    find("passphrase_field").forceActiveFocus()
                    keyClick(Qt.Key_Return)
                }
                if (!within.fired) {
                    compare(runs(), before + 1)
                    break
                }
                verify(attempt < 50, "no attempt ended within the gate's time")
            }
            // Once things have settled the next activation runs again.
            const settled = runs()
            pause_for_gate()
            click(button)
            compare(runs(), settled + 1)
            pause_for_gate()
            find("focus_scope", button).forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            compare(runs(), settled + 2)
        }

        function test_gate_drops_an_activation_from_inside_the_run() {
            const gate = createTemporaryQmlObject("import Talvex.onboarding; SubmitGate { settle_ms: 50 }", test_case)
            let runs = 0
            let inner = null
            verify(gate.run(() => { runs += 1; inner = gate.run(() => { runs += 1 }) }))
            compare(inner, false)
            compare(runs, 1)
            verify(gate.settling)
            // A throwing handler still lets the next activation through once settled.
            try {
                gate.run(() => { throw new Error("failed") })
            } catch (e) {
                compare(e.message, "failed")
            }
            tryVerify(() => !gate.settling)
            verify(gate.run(() => { runs += 1 }))
            compare(runs, 2)
        }

        function test_fits_without_scrolling_data() {
            return all_screens()
        }

        function test_fits_without_scrolling(data) {
            App.force_mobile = !!data.mobile
            open(data.component)
            const flick = find("flickable")
            compare(flick.width, 920)
            compare(flick.height, 684)
            compare(flick.contentWidth, 920)
            compare(flick.contentHeight, 684)
            mouseWheel(flick, 400, 300, 0, -360)
            compare(flick.contentY, 0)
            compare(flick.contentX, 0)
            // No scroll bar handle is ever drawn.
            const bars = find("scroll_view").ScrollBar
            compare(bars.vertical.size, 1)
            compare(bars.vertical.policy, ScrollBar.AsNeeded)
            compare(bars.vertical.contentItem.opacity, 0)
            compare(bars.horizontal.visible, false)
        }

        function test_short_window_scrolls_data() {
            return all_screens()
        }

        function test_short_window_scrolls(data) {
            App.force_mobile = !!data.mobile
            App.content_height = 150
            App.content_width = 380
            open(data.component)
            const flick = find("flickable")
            const button = find(data.button)
            verify(flick.contentHeight > 150)
            compare(flick.contentWidth, 380)
            verify(pos(button).y + button.height > 150, "the button starts below the visible part")
            // The vertical bar shows that there is more.
            const bar = find("scroll_view").ScrollBar.vertical
            compare(bar.policy, ScrollBar.AlwaysOn)
            verify(bar.contentItem.opacity > 0)
            // The wheel scrolls with an animation: turn it until the end is reached.
            for (let i = 0; i < 40 && flick.contentY + flick.height < flick.contentHeight; ++i) {
                mouseWheel(flick, 190, 75, 0, -120)
                wait(30)
            }
            tryVerify(() => !flick.moving)
            compare(flick.contentY, flick.contentHeight - flick.height)
            const y = pos(button).y
            verify(y >= 0 && y + button.height <= 150, "the button is in view: y " + y)
            compare(flick.contentX, 0)
            // Clicking it there works.
            mouseClick(button, button.width / 2, button.height / 2)
            compare(App.calls().length, 1)
        }

        function test_tab_reveals_a_field_below_the_fold() {
            App.content_height = 120
            open(set_passphrase)
            const flick = find("flickable")
            compare(flick.contentY, 0)
            find("focus_scope", find("create_button")).forceActiveFocus(Qt.TabFocusReason)
            settle()
            const button = find("create_button")
            verify(pos(button).y + button.height <= 120)
            verify(pos(button).y >= 0)
        }
    }
}
