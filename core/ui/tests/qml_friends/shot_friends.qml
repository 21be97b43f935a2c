import QtQuick
import QtTest
import Talvex

// Pictures of the friend dialogs and menus over the main screen with demonstration data. Not
// a test: run it under Xvfb from the folder that is to receive the pictures (see
// docs/screenshots/README.md).
TestCase {
    id: shots
    name: "FriendShots"
    when: windowShown

    Component {
        id: window_component
        AppWindow { visible: true }
    }

    readonly property var friends: [
        ["Alice", "see you tomorrow", true, 0, false],
        ["Bob", "lol that meme", true, 3, true],
        ["Charlie", "ok thx", false, 0, false],
        ["Dasha", "\u{1F680}", true, 1, false],
        ["Eliott", "ping me later", false, 0, false],
    ]

    function fill_demo() {
        App.reset()
        App.custom_title_bar = true
        App.own_endpoint_id = "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899"
        App.own_nickname = "Robin"
        App.own_initial = "R"
        App.own_username = "robin"
        App.fill_model("contacts", friends.map((f, i) => ({
            endpoint_id: "1111222233334444555566667777888899990000aaaabbbbccccddddeeeeff0" + i,
            initial: f[0].substring(0, 1), last_message: f[1], name: f[0], username: f[0].toLowerCase(),
            color_index: i % 5, unread: f[3], muted: f[4], online: f[2] })))
        App.fill_model("chat_messages", [
            { sender: "Alice", id: "1", msg_id: "1", received_label: "", text: "hey, are you around?",
              time_label: "12:34", late: false, delivered: true, is_self: false, first_unread: false },
            { sender: "Robin", id: "2", msg_id: "2", received_label: "", text: "yep \u2014 what's up",
              time_label: "12:35", late: false, delivered: true, is_self: true, first_unread: false },
        ])
        App.selected_contact = 0
        App.chat_open = true
        App.screen = 5
    }

    function shoot(win, file) {
        wait(400)
        waitForRendering(win.contentItem)
        const image = grabImage(win.contentItem)
        image.save(file)
        console.log("wrote " + file + " (" + image.width + "x" + image.height + ")")
    }

    function hover(win, item, dx, dy) {
        const at = item.mapToItem(win.contentItem, dx, dy)
        mouseMove(win.contentItem, at.x, at.y)
    }

    function test_pictures() {
        fill_demo()
        const win = createTemporaryObject(window_component, shots)
        tryVerify(() => win.visible)

        App.username_registry_available = true
        App.add_friend_input = ""
        App.add_friend_open = true
        shoot(win, "add-friend.png")
        App.add_friend_input = "@dmitri"
        App.add_friend_status = "Resolving @dmitri\u2026"
        shoot(win, "add-friend-status.png")
        App.add_friend_open = false
        App.add_friend_status = ""

        App.rename_input = "Alice"
        App.rename_open = true
        shoot(win, "rename-friend.png")
        App.rename_open = false

        App.contact_menu_open = true
        wait(100)
        const rename = findChild(win.contentItem, "rename_entry")
        if (rename)
            hover(win, rename, 90, 18)
        shoot(win, "chat-actions-menu.png")
        App.contact_menu_open = false

        const row = findChild(win.contentItem, "contact_row_1")
        const at = row.mapToItem(null, 120, 30)
        App.chat_menu_peer = App.contacts.get(1).endpoint_id
        App.chat_menu_name = App.contacts.get(1).name
        App.chat_menu_muted = App.contacts.get(1).muted
        App.chat_menu_x = at.x
        App.chat_menu_y = at.y
        App.chat_menu_open = true
        wait(100)
        const remove = findChild(win.contentItem, "remove_entry")
        if (remove)
            hover(win, remove, 90, 18)
        shoot(win, "contact-row-menu.png")
        App.chat_menu_open = false

        // A press near the bottom-right corner: the card stays whole, 8 px inside the screen.
        mouseMove(win.contentItem, 10, 10)
        App.chat_menu_x = win.contentItem.width - 4
        App.chat_menu_y = win.contentItem.height - 4
        App.chat_menu_open = true
        shoot(win, "contact-row-menu-corner.png")
        App.chat_menu_open = false
    }

    // The contact profile, wide and narrow, and the remove-friend confirmation.
    function test_profile_pictures() {
        fill_demo()
        const win = createTemporaryObject(window_component, shots)
        tryVerify(() => win.visible)
        App.contact_profile_open = true
        shoot(win, "contact-profile.png")
        win.minimumWidth = 0
        win.width = 420
        App.force_mobile = true
        shoot(win, "contact-profile-narrow.png")
        App.contact_profile_open = false
        App.force_mobile = false
        win.width = 920
        App.remove_friend_name = "Alice"
        App.remove_friend_open = true
        shoot(win, "remove-friend.png")
        App.remove_friend_open = false
    }
}
