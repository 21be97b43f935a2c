import QtQuick
import QtTest
import Talvex

// The two tooltips lie inside the window, wholly drawn: above their button where the window
// has room, else below it; no pane clips them.
MainFixture {
    id: fixture
    name: "Tooltips"

    function test_tooltips_stay_inside_the_window_data() {
        return [
            { tag: "profile, at the window's top", tip: "profile_tip", button: "avatar_button", screen_y: 0, above: false },
            { tag: "profile, below a title strip", tip: "profile_tip", button: "avatar_button", screen_y: 60, above: true },
            { tag: "more, at the window's top", tip: "more_tip", button: "more_button", screen_y: 0, above: false },
            { tag: "more, below a title strip", tip: "more_tip", button: "more_button", screen_y: 60, above: true },
            { tag: "more, narrow layout", tip: "more_tip", button: "more_button", screen_y: 60, above: true, mobile: true },
        ]
    }

    function test_tooltips_stay_inside_the_window(data) {
        make({ contacts: [fixture.contact("Ann")], selected: 0, mobile: !!data.mobile, width: data.mobile ? 400 : 1000 })
        screen.y = data.screen_y
        const tip = find(data.tip)
        const button = find(data.button)
        tip.shown = true
        const box = tip.mapToItem(null, 0, 0)
        const anchor = button.mapToItem(null, 0, 0)
        if (data.above)
            compare(box.y + tip.height, anchor.y - 4)
        else
            compare(box.y, anchor.y + button.height + 4)
        verify(box.x >= 0 && box.y >= 0)
        verify(box.x + tip.width <= fixture.Window.width && box.y + tip.height <= fixture.Window.height)
        compare(tip.width, tip.text_width + 12)
        for (let p = tip.parent; p && p !== fixture; p = p.parent)
            verify(!p.clip, "clipped by " + p.objectName)
    }
}
