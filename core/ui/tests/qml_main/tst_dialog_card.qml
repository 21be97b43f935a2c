import QtQuick
import QtTest
import Talvex

// The dialog card's corners stay round: nothing inside the card, its scroll bar included, is
// drawn outside the rounded outline.
MainFixture {
    id: fixture
    name: "DialogCard"

    function test_corners_stay_round_data() {
        return [
            { tag: "sign out, scrolling", flag: "sign_out_open", host: "overlay_SignOutDialog", height: 150 },
            { tag: "profile, scrolling", flag: "profile_dialog_open", host: "overlay_ProfileDialog", height: 220 },
            { tag: "profile", flag: "profile_dialog_open", host: "overlay_ProfileDialog", height: 700 },
        ]
    }

    function test_corners_stay_round(data) {
        make({ height: data.height, setup: () => { App[data.flag] = true } })
        const card = findChild(find(data.host).item, "dialog_card")
        verify(card !== null)
        // A plain background behind the card, so that the pixels beside it are all alike.
        find("main_row").visible = false
        waitForRendering(screen)
        const image = grabImage(fixture)
        const at = card.mapToItem(fixture, 0, 0)
        const left = Math.round(at.x)
        const top = Math.round(at.y)
        const right = left + Math.round(card.width) - 1
        const bottom = top + Math.round(card.height) - 1
        // Each corner pixel shows what its neighbour just outside the card shows.
        const corners = [[left + 1, top + 1, left - 2, top + 1], [right - 1, top + 1, right + 2, top + 1],
                         [left + 1, bottom - 1, left - 2, bottom - 1], [right - 1, bottom - 1, right + 2, bottom - 1]]
        for (const [x, y, ox, oy] of corners)
            verify(Qt.colorEqual(image.pixel(x, y), image.pixel(ox, oy)),
                   "corner " + x + "," + y + ": " + image.pixel(x, y) + " beside " + image.pixel(ox, oy))
    }
}
