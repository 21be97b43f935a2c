import QtQuick
import QtTest
import Talvex

// Pictures of the main screen with the demonstration data, wide and narrow, with a
// conversation open and with none. Not a test: run it under Xvfb from the folder that is to
// receive the pictures (see core/ui/README.md).
TestCase {
    id: shots
    name: "MainScreenShots"
    when: windowShown

    Component {
        id: window_component
        AppWindow { visible: true }
    }

    function fnv1a(text) {
        const bytes = unescape(encodeURIComponent(text))
        let h = 2166136261
        for (let i = 0; i < bytes.length; ++i) {
            h ^= bytes.charCodeAt(i)
            h = Math.imul(h, 16777619) >>> 0
        }
        return h
    }

    readonly property string own_name: "Robin"
    readonly property var friends: [
        ["Alice", "see you tomorrow", true, 0],
        ["Bob", "lol that meme", true, 3],
        ["Charlie", "ok thx", false, 0],
        ["Dasha", "\u{1F680}", true, 1],
        ["Eliott", "ping me later", false, 0],
    ]
    readonly property var first_chat: [
        [false, "hey, are you around?"],
        [true, "yep \u2014 what's up"],
        [false, "the new build is live, just wanted to confirm"],
        [false, "look at the bubble alignment \u2014 should be much better now"],
        [true, "yeah I can see them \u2014 accent on the right, surface on the left \u2713"],
        [true, "this is a slightly longer self-message just to verify wrap behaviour at max-width 560 px \u2014 does the bubble cap correctly or run off the edge"],
        [false, "ok looks good"],
        [false, "see you tomorrow"],
    ]

    function open_first_chat() {
        App.fill_model("chat_messages", first_chat.map(m => ({
            sender: m[0] ? own_name : "Alice", id: "-1", msg_id: "0", received_label: "",
            text: m[1], time_label: "12:34", late: false, delivered: true, is_self: m[0],
            first_unread: false })))
        App.selected_contact = 0
        App.chat_open = true
    }

    function fill_demo() {
        App.reset()
        App.custom_title_bar = true
        App.own_endpoint_id = "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899"
        App.own_nickname = own_name
        App.own_initial = own_name.substring(0, 1)
        App.own_username = own_name.toLowerCase()
        App.fill_model("contacts", friends.map(f => ({
            endpoint_id: "1111222233334444555566667777888899990000aaaabbbbccccddddeeeeffff" + f[0],
            initial: f[0].substring(0, 1), last_message: f[1], name: f[0], username: f[0].toLowerCase(),
            color_index: fnv1a(f[0]) % 5, unread: f[3], muted: false, online: f[2] })))
        App.unread_total = 4
        open_first_chat()
        App.screen = 5
    }

    function shoot(win, file) {
        wait(400)
        waitForRendering(win.contentItem)
        const image = grabImage(win.contentItem)
        image.save(file)
        console.log("wrote " + file + " (" + image.width + "x" + image.height + ")")
    }

    function test_pictures() {
        fill_demo()
        const win = createTemporaryObject(window_component, shots)
        tryVerify(() => win.visible)
        App.scroll_to_end_tick = 1
        shoot(win, "main-wide-open.png")

        App.selected_contact = -1
        App.chat_open = false
        App.fill_model("chat_messages", [])
        shoot(win, "main-wide-none.png")

        win.minimumWidth = 0
        win.width = 420
        App.force_mobile = true
        shoot(win, "main-narrow-list.png")

        open_first_chat()
        App.draft_text = "on my way"
        App.scroll_to_end_tick = 2
        shoot(win, "main-narrow-open.png")
    }

    // The tooltips inside the window, the message list's bar while its content is larger than
    // the view, and a dialog whose body scrolls with its bar clear of the card's round corners.
    function test_overlay_pictures() {
        fill_demo()
        const win = createTemporaryObject(window_component, shots)
        tryVerify(() => win.visible)
        const screen = findChild(win.contentItem, "main_screen")
        const long_chat = []
        for (let i = 0; i < 40; ++i)
            long_chat.push({ sender: "", id: String(i), msg_id: String(i), received_label: "",
                             text: first_chat[i % first_chat.length][1], time_label: "12:34", late: false,
                             delivered: true, is_self: first_chat[i % first_chat.length][0], first_unread: false })
        App.fill_model("chat_messages", long_chat)
        App.scroll_to_end_tick = 3
        screen.profile_tip_shown = true
        screen.more_tip_shown = true
        shoot(win, "main-tooltips-and-scroll-bar.png")

        screen.profile_tip_shown = false
        screen.more_tip_shown = false
        win.height = 200
        App.sign_out_open = true
        shoot(win, "dialog-scrolling.png")
        App.sign_out_open = false
    }

    // Bodies drawn in pieces with their emoji from pictures: right-to-left text with emoji,
    // lines of emoji with flags and a family, and a body whose first strong letter is Latin,
    // so that its Arabic line takes the left-to-right direction as a text input gives it.
    function test_body_pictures() {
        fill_demo()
        const win = createTemporaryObject(window_component, shots)
        tryVerify(() => win.visible)
        const face = "\u{1F600}"
        const bodies = [
            [false, "\u0645\u0631\u062D\u0628\u0627 " + face.repeat(4) + " \u0643\u064A\u0641 \u062D\u0627\u0644\u0643\u061F " + "\u{1F44B}".repeat(4)],
            [true, "\u{1F389}\u{1F38A}\u{1F973}\n" + "\u{1F680}".repeat(6) + "\n\u{1F1EB}\u{1F1F7} \u{1F1EF}\u{1F1F5} \u{1F468}\u200D\u{1F469}\u200D\u{1F467}"],
            [false, "see you " + face.repeat(3) + "\n\u0625\u0644\u0649 \u0627\u0644\u063A\u062F " + "\u{1F44D}".repeat(5)],
        ]
        App.fill_model("chat_messages", bodies.map((m, i) => ({
            sender: m[0] ? own_name : "Alice", id: String(i), msg_id: String(i), received_label: "",
            text: m[1], time_label: "12:34", late: false, delivered: true, is_self: m[0],
            first_unread: false })))
        App.scroll_to_end_tick = 4
        shoot(win, "main-message-bodies.png")
    }
}
