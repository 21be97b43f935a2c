import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import Talvex
import TalvexTesting
import Talvex.onboarding

// The parts that several components share: dialog frame, primary and accent button, error line.
Item {
    id: scene
    width: 800
    height: 600

    property int dismissed: 0
    property int primary_clicks: 0
    property int accent_clicks: 0
    property int passed_keys: 0

    Component {
        id: dialog_component
        DialogFrame {
            id: dialog
            dialog_width: 400
            onDismiss: scene.dismissed += 1

            property alias field: field
            property alias filler: filler

            Text { text: "Sign out?"; font.pixelSize: 18 }
            TextField { id: field; objectName: "field" }
            Item { id: filler; implicitHeight: 40 }
        }
    }

    Item {
        id: host
        anchors.fill: parent
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Shift)
                scene.passed_keys += 1
        }
    }

    Component {
        id: buttons_component
        Item {
            anchors.fill: parent
            property alias primary: primary
            property alias accent: accent
            property alias row: row
            Keys.onPressed: (event) => {
                if (event.key !== Qt.Key_Shift)
                    scene.passed_keys += 1
                event.accepted = true
            }

            RowLayout {
                id: row
                width: 400
                spacing: 8
                PrimaryButton { id: primary; objectName: "primary"; text: "Unlock"; onClicked: scene.primary_clicks += 1 }
                AccentButton { id: accent; objectName: "accent"; text: "Accept"; onClicked: scene.accent_clicks += 1 }
            }
        }
    }

    property int cancel_clicks: 0
    property int confirm_clicks: 0

    Component {
        id: content_component
        Column {
            width: 400
            property alias title: title
            property alias message: message
            property alias cancel: cancel
            property alias confirm: confirm
            property alias row: row
            DialogTitle { id: title; width: 400; text: "Sign out?" }
            DialogMessage { id: message; width: 400; text: "You will need your passphrase to unlock this account again." }
            DialogButtonRow {
                id: row
                width: 400
                DialogButton { id: cancel; text: "Cancel"; has_pressed_colour: true; onClicked: scene.cancel_clicks += 1 }
                DialogButton { id: confirm; text: "Sign out"; variant: "destructive"; onClicked: scene.confirm_clicks += 1 }
            }
        }
    }

    Component {
        id: error_component
        ColumnLayout {
            width: 600
            property alias start_line: start_line
            property alias centred_line: centred_line
            SetPassphraseErrorText { id: start_line }
            UnlockErrorText { id: centred_line }
        }
    }

    TestCase {
        id: test_case
        name: "SharedParts"
        when: windowShown

        function init() {
            App.reset()
            App.content_width = 800
            App.content_height = 600
            scene.dismissed = 0
            scene.primary_clicks = 0
            scene.accent_clicks = 0
            scene.passed_keys = 0
            scene.cancel_clicks = 0
            scene.confirm_clicks = 0
        }

        function open_dialog() {
            const dialog = createTemporaryObject(dialog_component, host)
            dialog.start_up()
            return dialog
        }

        function test_default_font() {
            const text = createTemporaryQmlObject("import QtQuick; Text { text: 'x' }", scene)
            compare(text.font.family, "Inter")
            compare(text.font.pixelSize, 13)
        }

        function test_dialog_card_size_data() {
            return [
                { tag: "wide", w: 1000, h: 600, card_w: 400, card_x: 300 },
                { tag: "narrow", w: 300, h: 600, card_w: 260, card_x: 20 },
            ]
        }

        function test_dialog_card_size(data) {
            App.content_width = data.w
            App.content_height = data.h
            const dialog = open_dialog()
            const card = findChild(dialog, "dialog_card")
            compare(dialog.width, data.w)
            compare(dialog.height, data.h)
            compare(card.width, data.w === 300 ? 260 : 400)
            compare(card.x, data.card_x)
            compare(card.height, dialog.body_preferred_height)
            compare(card.y, (data.h - card.height) / 2)
            const body = findChild(dialog, "dialog_body")
            compare(body.x, 20)
            compare(body.width, card.width - 40)
            compare(dialog.field.width, body.width, "children take the column width")
            compare(findChild(dialog, "dialog_scroll").contentHeight, card.height)
        }

        function test_dialog_tall_content_scrolls() {
            App.content_height = 200
            const dialog = open_dialog()
            dialog.filler.implicitHeight = 500
            const card = findChild(dialog, "dialog_card")
            compare(card.height, 160)
            compare(card.y, 20)
            const scroller = findChild(dialog, "dialog_scroll")
            verify(scroller.contentHeight > scroller.height)
            compare(scroller.contentY, 0)
            mouseWheel(card, card.width / 2, card.height / 2, 0, -120)
            verify(scroller.contentY > 0, "the wheel scrolls")
        }

        function test_escape_right_after_opening() {
            open_dialog()
            keyClick(Qt.Key_Escape)
            compare(scene.dismissed, 1)
            compare(scene.passed_keys, 0, "Escape is consumed")
        }

        function test_escape_from_a_text_field() {
            const dialog = open_dialog()
            mouseClick(dialog.field)
            verify(dialog.field.activeFocus)
            keyClick(Qt.Key_Escape)
            compare(scene.dismissed, 1)
        }

        function test_other_keys_pass_on() {
            open_dialog()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            compare(scene.dismissed, 0)
            compare(scene.passed_keys, 2)
        }

        function test_clicks_on_card_and_backdrop() {
            const dialog = open_dialog()
            const card = findChild(dialog, "dialog_card")
            mouseClick(card, 5, 5)
            mouseClick(card, card.width / 2, card.height - 5)
            compare(scene.dismissed, 0, "the card takes its own clicks")
            mouseClick(dialog, 5, 5)
            compare(scene.dismissed, 1, "a click on the backdrop closes")
        }

        function test_backdrop_click_after_typing_returns_focus_first() {
            const dialog = open_dialog()
            mouseClick(dialog.field)
            mouseClick(dialog, 5, 5)
            compare(scene.dismissed, 0, "the first click only returns focus")
            verify(findChild(dialog, "key_scope").activeFocus)
            mouseClick(dialog, 5, 5)
            compare(scene.dismissed, 1)
        }

        function test_dialog_has_no_entry_animation() {
            const dialog = open_dialog()
            compare(dialog.opacity, 1)
            verify(Qt.colorEqual(dialog.color, "#6b28241c"))
        }

        function test_buttons_size_and_layout() {
            const parts = createTemporaryObject(buttons_component, host)
            const label = findChild(parts.accent, "label")
            compare(parts.accent.width, label.implicitWidth + 40)
            compare(parts.accent.height, 34)
            compare(parts.primary.height, 34)
            // The primary button stretches in its row; the accent button keeps its size.
            fuzzyCompare(parts.primary.width, 400 - 8 - parts.accent.width, 1)
        }

        function test_button_keys_data() {
            return [
                { tag: "primary Return", which: "primary", key: Qt.Key_Return, modifiers: Qt.NoModifier, clicks: 1 },
                { tag: "primary Enter", which: "primary", key: Qt.Key_Enter, modifiers: Qt.NoModifier, clicks: 1 },
                { tag: "primary Shift+Return", which: "primary", key: Qt.Key_Return, modifiers: Qt.ShiftModifier, clicks: 1 },
                { tag: "primary Space", which: "primary", key: Qt.Key_Space, modifiers: Qt.NoModifier, clicks: 1 },
                { tag: "primary letter", which: "primary", key: Qt.Key_A, modifiers: Qt.NoModifier, clicks: 0 },
                { tag: "primary Escape", which: "primary", key: Qt.Key_Escape, modifiers: Qt.NoModifier, clicks: 0 },
                { tag: "accent Return", which: "accent", key: Qt.Key_Return, modifiers: Qt.NoModifier, clicks: 1 },
                { tag: "accent Space", which: "accent", key: Qt.Key_Space, modifiers: Qt.NoModifier, clicks: 1 },
                { tag: "accent letter", which: "accent", key: Qt.Key_B, modifiers: Qt.NoModifier, clicks: 0 },
            ]
        }

        function test_button_keys(data) {
            const parts = createTemporaryObject(buttons_component, host)
            const button = data.which === "primary" ? parts.primary : parts.accent
            const focus = findChild(button, "focus_scope")
            const ring = findChild(button, "focus_ring")
            compare(ring.border.width, 0)
            focus.forceActiveFocus(Qt.TabFocusReason)
            compare(ring.border.width, 2)
            keyClick(data.key, data.modifiers)
            const clicks = data.which === "primary" ? scene.primary_clicks : scene.accent_clicks
            compare(clicks, data.clicks)
            compare(scene.passed_keys, 1 - data.clicks, "a key the button ignores goes on")
        }

        function test_button_mouse() {
            const parts = createTemporaryObject(buttons_component, host)
            const button = parts.primary
            const fill = findChild(button, "fill")
            mouseClick(button)
            compare(scene.primary_clicks, 1)
            compare(findChild(button, "focus_ring").border.width, 0, "a click shows no focus ring")
            verify(!findChild(button, "focus_scope").activeFocus)

            // Press, then release outside: no click.
            mousePress(button, 10, 10)
            tryVerify(() => Qt.colorEqual(fill.color, "#97492f"))
            mouseMove(button, button.width + 50, 10)
            mouseRelease(button, button.width + 50, 10)
            compare(scene.primary_clicks, 1)
            tryVerify(() => Qt.colorEqual(fill.color, "#c2613f"))
            mouseMove(button, 10, 10)
            tryVerify(() => Qt.colorEqual(fill.color, "#ae5235"))
            compare(findChild(button, "touch").cursorShape, Qt.PointingHandCursor)
        }

        function test_dialog_content_styles() {
            const content = createTemporaryObject(content_component, host)
            compare(content.title.font.pixelSize, 18)
            compare(content.title.font.weight, 700)
            compare(content.title.wrapMode, Text.NoWrap)
            compare(content.title.textFormat, Text.PlainText)
            compare(content.message.font.pixelSize, 12)
            compare(content.message.wrapMode, Text.WordWrap)
            verify(content.message.lineCount >= 1)
            // Buttons at the right end, 8 apart, the confirming one last.
            compare(content.row.height, 36)
            compare(content.confirm.mapToItem(content.row, 0, 0).x, 400 - 96)
            compare(content.cancel.mapToItem(content.row, 0, 0).x, 400 - 96 - 8 - 96)
            compare(content.cancel.height, 36)
            mouseClick(content.confirm)
            compare(scene.confirm_clicks, 1)
            compare(scene.cancel_clicks, 0)
        }

        function test_dialog_button_colours_data() {
            return [
                { tag: "secondary", variant: "secondary", pressed_colour: true, idle: "#ffffff", hover: "#eeebe1", pressed: "#e5e1d5", label: "#29261f" },
                { tag: "secondary without pressed colour", variant: "secondary", pressed_colour: false, idle: "#ffffff", hover: "#eeebe1", pressed: "#eeebe1", label: "#29261f" },
                { tag: "accent", variant: "accent", pressed_colour: false, idle: "#c2613f", hover: "#ae5235", pressed: "#97492f", label: "#ffffff" },
                { tag: "destructive", variant: "destructive", pressed_colour: false, idle: "#c2503c", hover: "#ac4533", pressed: "#c2503c", label: "#ffffff" },
            ]
        }

        function test_dialog_button_colours(data) {
            const content = createTemporaryObject(content_component, host)
            const button = content.confirm
            button.variant = data.variant
            button.has_pressed_colour = data.pressed_colour
            const face = findChild(button, "face")
            mouseMove(host, 5, 300)
            verify(Qt.colorEqual(face.color, data.idle), "idle " + face.color)
            verify(Qt.colorEqual(findChild(button, "label").color, data.label))
            mouseMove(button, 10, 10)
            verify(Qt.colorEqual(face.color, data.hover), "hover " + face.color)
            mousePress(button, 10, 10)
            verify(Qt.colorEqual(face.color, data.pressed), "pressed " + face.color)
            mouseRelease(button, 10, 10)
        }

        function test_error_line() {
            App.onboarding_error = "wrong passphrase"
            const lines = createTemporaryObject(error_component, host)
            compare(lines.start_line.text, "wrong passphrase")
            compare(lines.start_line.textFormat, Text.PlainText)
            compare(lines.start_line.horizontalAlignment, Text.AlignLeft)
            compare(lines.centred_line.horizontalAlignment, Text.AlignHCenter)
            verify(Qt.colorEqual(lines.start_line.color, "#c2503c"))
            compare(lines.start_line.wrapMode, Text.NoWrap)
            compare(lines.start_line.width, 600)
            compare(lines.start_line.margin, 40)
            App.force_mobile = true
            compare(lines.start_line.margin, 20)
            App.onboarding_error = "passphrases do not match"
            compare(lines.centred_line.text, "passphrases do not match")
        }
    }
}
