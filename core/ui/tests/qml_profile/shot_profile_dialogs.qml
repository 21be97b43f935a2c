import QtQuick
import QtTest
import Talvex

// Pictures of the invite and backup-phrase dialogs, the updates, about and restart dialogs and
// the first-use tour over the main screen, in a wide window and in the narrowest one. Not a
// test: run it under Xvfb from the folder that is to receive the pictures (see
// docs/screenshots/README.md).
TestCase {
    id: shots
    name: "ProfileDialogShots"
    when: windowShown

    Component {
        id: window_component
        AppWindow { visible: true }
    }

    readonly property string own_id: "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899"
    readonly property string phrase: "abstract absolute accident activity actually addicted advanced aircraft " +
        "alphabet aluminum ambition anchovy ancestor announce anything applause approval aquarium " +
        "argument artefact artwork asthma attitude auction"

    function fill_demo() {
        App.reset()
        App.custom_title_bar = true
        App.own_endpoint_id = own_id
        App.own_nickname = "Robin"
        App.own_initial = "R"
        App.fill_model("contacts", [
            { endpoint_id: "11".repeat(32), initial: "A", last_message: "see you tomorrow", name: "Alice",
              username: "alice", color_index: 0, unread: 0, muted: false, online: true },
            { endpoint_id: "22".repeat(32), initial: "B", last_message: "lol that meme", name: "Bob",
              username: "bob", color_index: 1, unread: 3, muted: false, online: false },
        ])
        App.invite_link = "talvex://add/" + own_id
        App.show_invite_qr(29)
        App.app_version = "0.2.13"
        App.release_key_id = "3f9a0c7d12e4b856"
        App.current_version = "0.2.13"
        App.latest_version_label = "0.2.14"
        App.last_checked_label = "just now"
        App.release_channel = "stable"
        App.screen = 5
    }

    function shoot(win, file) {
        wait(300)
        waitForRendering(win.contentItem)
        const image = grabImage(win.contentItem)
        image.save(file)
        console.log("wrote " + file + " (" + image.width + "x" + image.height + ")")
    }

    function pictures(win, suffix) {
        App.invite_open = true
        shoot(win, "invite" + suffix + ".png")
        App.invite_open = false

        App.backup_dialog_step = 1
        shoot(win, "backup-phrase-dialog-prompt" + suffix + ".png")
        App.reveal_passphrase_input = "river stones"
        App.reveal_error = "wrong passphrase"
        shoot(win, "backup-phrase-dialog-error" + suffix + ".png")
        App.reveal_passphrase_input = ""
        App.reveal_error = ""
        App.revealed_phrase = phrase
        App.backup_dialog_step = 2
        shoot(win, "backup-phrase-dialog-words" + suffix + ".png")
        App.backup_dialog_step = 0

        App.update_ready = true
        App.updates_open = true
        shoot(win, "updates" + suffix + ".png")
        App.restart_confirm_reason = "You have an unsent draft."
        App.restart_confirm_open = true
        shoot(win, "restart-confirm" + suffix + ".png")
        App.restart_confirm_open = false
        App.updates_open = false
        App.update_ready = false

        App.about_open = true
        shoot(win, "about" + suffix + ".png")
        App.about_open = false

        App.tour_visible = true
        for (let step = 0; step < 3; ++step) {
            App.tour_step = step
            shoot(win, "tour-step-" + (step + 1) + suffix + ".png")
        }
        App.tour_visible = false
        App.tour_step = 0
    }

    function test_pictures() {
        fill_demo()
        const win = createTemporaryObject(window_component, shots)
        tryVerify(() => win.visible)
        win.width = 1100
        win.height = 760
        pictures(win, "")
        win.width = win.minimumWidth
        win.height = win.minimumHeight
        pictures(win, "-narrow")
    }
}
