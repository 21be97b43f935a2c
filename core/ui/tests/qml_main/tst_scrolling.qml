import QtQuick
import QtTest
import Talvex

// The message list: to its end on every bump of the tick, the at-bottom report, and no
// scrolling of its own when rows arrive.
MainFixture {
    name: "Scrolling"

    function rows(n) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push(message("message number " + i, { is_self: i % 3 === 0 }))
        return out
    }

    function at_end(list) {
        return Math.abs(list.contentY + list.height - (list.originY + list.contentHeight + list.bottomMargin)) < 1
    }

    // What the controller does with an incoming message: add it, and bump the tick only if
    // the user was at the bottom.
    function receive(text) {
        const follow = App.messages_at_bottom
        const all = []
        for (let i = 0; i < App.chat_messages.count; ++i)
            all.push(App.chat_messages.get(i))
        all.push(message(text))
        App.fill_model("chat_messages", all)
        if (follow)
            App.scroll_to_end_tick = App.scroll_to_end_tick + 1
    }

    function test_tick_scrolls_to_the_end() {
        make({ selected: 0, contacts: [contact("Ann")], messages: rows(80) })
        const list = find("message_list")
        verify(!at_end(list))
        // Creation takes the tick as it is and does not scroll.
        compare(list.contentY, list.originY - list.topMargin)
        App.scroll_to_end_tick = App.scroll_to_end_tick + 1
        compare(screen.scroll_to_end_pending, true)
        tryCompare(screen, "scroll_to_end_pending", false)
        verify(at_end(list))
        compare(App.messages_at_bottom, true)
    }

    function test_two_quick_ticks_settle_once() {
        make({ selected: 0, contacts: [contact("Ann")], messages: rows(80) })
        const list = find("message_list")
        App.scroll_to_end_tick = 1
        wait(5)
        App.scroll_to_end_tick = 2
        tryCompare(screen, "scroll_to_end_pending", false)
        verify(at_end(list))
        // A smaller value counts as a change as well.
        list.contentY = list.originY
        App.scroll_to_end_tick = 0
        tryCompare(screen, "scroll_to_end_pending", false)
        verify(at_end(list))
    }

    function test_new_message_follows_only_at_the_bottom() {
        make({ selected: 0, contacts: [contact("Ann")], messages: rows(80) })
        const list = find("message_list")
        App.scroll_to_end_tick = 1
        tryCompare(screen, "scroll_to_end_pending", false)
        receive("at the bottom")
        tryCompare(screen, "scroll_to_end_pending", false)
        verify(at_end(list))
        compare(App.messages_at_bottom, true)

        // Scrolled up by hand: the report turns false and a new message does not take the
        // view to the end.
        list.contentY = list.contentY - 300
        compare(App.messages_at_bottom, false)
        const tick = App.scroll_to_end_tick
        receive("while reading")
        compare(App.scroll_to_end_tick, tick)
        wait(50)
        compare(screen.scroll_to_end_pending, false)
        verify(!at_end(list))
    }

    function test_at_bottom_threshold() {
        make({ selected: 0, contacts: [contact("Ann")], messages: rows(80) })
        const list = find("message_list")
        App.scroll_to_end_tick = 1
        tryCompare(screen, "scroll_to_end_pending", false)
        const end = list.contentY
        list.contentY = end - 101
        compare(App.messages_at_bottom, false)
        list.contentY = end - 99
        compare(App.messages_at_bottom, true)
    }

    function test_short_conversation_is_always_at_the_bottom() {
        make({ selected: 0, contacts: [contact("Ann")], messages: rows(2) })
        compare(screen.messages_near_bottom, true)
        const list = find("message_list")
        const before = list.contentY
        App.scroll_to_end_tick = 1
        tryCompare(screen, "scroll_to_end_pending", false)
        compare(list.contentY, before)
        compare(App.messages_at_bottom, true)
    }

    function test_wheel_scrolls_within_the_ends() {
        make({ selected: 0, contacts: [contact("Ann")], messages: rows(80) })
        const list = find("message_list")
        const top = list.contentY
        mouseWheel(list, 100, 100, 0, -120)
        verify(list.contentY > top)
        for (let i = 0; i < 5; ++i)
            mouseWheel(list, 100, 100, 0, 120)
        compare(list.contentY, top)
        // The pointer cannot drag the content.
        compare(list.interactive, false)
    }
}
