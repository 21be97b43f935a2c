import QtQuick
import QtTest
import Talvex
import Talvex.onboarding

// Draws every first-run and account screen as the user sees it, in the root window at its
// default size and on a narrow phone-sized area with the narrow arrangement (and one screen on
// an area too short for it, scrolled to its end), checks the page and the button colours in the
// picture and saves it as <screen>.png, <screen>-narrow.png and set-passphrase-short.png in the
// working directory. Run under Xvfb in docs/screenshots/ to redraw the pictures there:
//   cd docs/screenshots && xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb \
//       QT_QUICK_BACKEND=software <build>/core/ui/tests/ui_onboarding_tests \
//       -input ../../core/ui/tests/qml_onboarding/tst_screenshots.qml
Item {
    id: scene
    width: 400
    height: 720

    Component { id: window_component; AppWindow { visible: true } }
    Component { id: welcome; WelcomeScreen {} }
    Component { id: backup; SaveBackupPhraseScreen {} }
    Component { id: set_passphrase; SetPassphraseScreen {} }
    Component { id: restore; RestoreScreen {} }
    Component { id: unlock; UnlockScreen {} }

    ScreenTestCase {
        id: test_case
        name: "Screenshots"

        readonly property string phrase: "abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid acoustic acquire across act action actor actress actual"

        function screens() {
            return [
                { tag: "welcome", number: 0, component: welcome, button: "create_button" },
                { tag: "backup-phrase", number: 1, component: backup, button: "confirm_button" },
                { tag: "set-passphrase", number: 2, component: set_passphrase, button: "create_button",
                  passphrase: "correct horse", repeat: "correct hose", error: "passphrases do not match" },
                { tag: "restore", number: 3, component: restore, button: "restore_button",
                  words: phrase, error: "passphrase cannot be empty" },
                { tag: "unlock", number: 4, component: unlock, button: "unlock_button",
                  passphrase: "not it", error: "wrong passphrase" },
            ]
        }

        function fill(data) {
            App.new_backup_phrase = phrase
            App.passphrase_input = data.passphrase || ""
            App.passphrase_repeat_input = data.repeat || ""
            App.restore_phrase_input = data.words || ""
            App.onboarding_error = data.error || ""
        }

        function same_colour(image, x, y, colour) {
            const pixel = image.pixel(Math.round(x), Math.round(y))
            verify(Qt.colorEqual(pixel, colour), "pixel at " + x + "," + y + " is " + pixel + ", not " + colour)
        }

        // The page colour in a corner and the button's fill beside its label.
        function check(image, area, shown) {
            same_colour(image, 4, area.height - 4, "#f3f1ea")
            const button = find(shown.button_name, shown.screen)
            const p = button.mapToItem(area, 0, 0)
            same_colour(image, p.x + 8, p.y + 17, "#c2613f")
        }

        function test_default_size_data() {
            return screens()
        }

        function test_default_size(data) {
            App.custom_title_bar = true
            fill(data)
            const win = createTemporaryObject(window_component, test_case)
            tryVerify(() => win.visible)
            App.screen = data.number
            settle()
            wait(200)
            const screen_item = findChild(win.contentItem, "screen_slot_" + data.number).item
            verify(screen_item !== null)
            compare(screen_item.width, 920)
            compare(screen_item.height, 684)
            const image = grabImage(win.contentItem)
            compare(image.width, 920)
            compare(image.height, 720)
            check(image, win.contentItem, { screen: screen_item, button_name: data.button })
            image.save(data.tag + ".png")
        }

        // A content area too short for the column scrolls: here scrolled to its end.
        function test_short() {
            App.content_width = 400
            App.content_height = 220
            fill(screens()[2])
            const shown = open(set_passphrase)
            const flick = find("flickable")
            verify(flick.contentHeight > 220)
            flick.contentY = flick.contentHeight - flick.height
            wait(200)
            const image = grabImage(shown)
            compare(image.height, 220)
            check(image, shown, { screen: shown, button_name: "create_button" })
            image.save("set-passphrase-short.png")
        }

        function test_narrow_data() {
            return screens()
        }

        function test_narrow(data) {
            App.force_mobile = true
            App.content_width = 400
            App.content_height = 720
            fill(data)
            const shown = open(data.component)
            wait(200)
            const image = grabImage(shown)
            compare(image.width, 400)
            check(image, shown, { screen: shown, button_name: data.button })
            image.save(data.tag + "-narrow.png")
        }
    }
}
