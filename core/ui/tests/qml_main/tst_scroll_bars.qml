import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Talvex

// The lists scroll only by the wheel and their bars, so the bars are shown whenever the content
// is larger than the view, not only while the view moves, which it never does here.
MainFixture {
    id: fixture
    name: "ScrollBars"

    function shown(bar) {
        return bar.visible && bar.contentItem.opacity > 0 && bar.size < 1
    }

    function rows(count, make_row) {
        const out = []
        for (let i = 0; i < count; ++i)
            out.push(make_row(i))
        return out
    }

    function test_bars_follow_the_content_data() {
        return [
            { tag: "messages, long", list: "message_list", messages: 80, contacts: 1, shown: true },
            { tag: "messages, short", list: "message_list", messages: 2, contacts: 1, shown: false },
            { tag: "contacts, long", list: "contact_list", messages: 0, contacts: 40, shown: true },
            { tag: "contacts, short", list: "contact_list", messages: 0, contacts: 2, shown: false },
        ]
    }

    function test_bars_follow_the_content(data) {
        make({ selected: 0,
               contacts: rows(data.contacts, i => fixture.contact("Friend " + i)),
               messages: rows(data.messages, i => fixture.message("message " + i, { id: String(i) })) })
        const list = find(data.list)
        const bar = list.ScrollBar.vertical
        verify(bar !== null)
        tryVerify(() => shown(bar) === data.shown)
        // Scrolling with the wheel keeps it shown.
        if (data.shown) {
            mouseWheel(list, list.width / 2, list.height / 2, 0, 120)
            verify(shown(bar))
        }
    }

    function test_dialog_bar_follows_its_body() {
        make({ height: 150, setup: () => { App.sign_out_open = true } })
        const dialog = find("overlay_SignOutDialog").item
        const bar = findChild(dialog, "dialog_scroll").ScrollBar.vertical
        tryVerify(() => shown(bar))
        App.content_height = 700
        tryVerify(() => !shown(bar))
    }
}
