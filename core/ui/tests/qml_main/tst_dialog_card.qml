import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Talvex

// The dialog card's corners stay round: nothing inside the card, its scroll bar included, is
// drawn outside the rounded outline, and what the card holds is drawn whole inside it. The
// pictures are read back from the renderer in use: the software one here, the default one
// under a real X server (the same file runs there too).
MainFixture {
    id: fixture
    name: "DialogCard"

    // A dialog whose content fills the card up to its edges: one colour from corner to corner.
    Component {
        id: full_bleed_dialog
        DialogFrame {
            id: bleed_frame
            dialog_width: 300
            body_padding: 0
            body_spacing: 0
            property real content_height: 200
            Rectangle {
                objectName: "full_bleed"
                height: bleed_frame.content_height
                color: "#3050a0"
            }
        }
    }

    readonly property real radius: 16

    // The software renderer draws the card's content with 1/256 of the card beneath blended in.
    function near(shown, expected) {
        const a = Qt.color(shown)
        const b = Qt.color(expected)
        return Math.max(Math.abs(a.r - b.r), Math.abs(a.g - b.g), Math.abs(a.b - b.b)) <= 1.5 / 255
    }

    // Pixels of the corner squares of `card` in `image`: those whose centre lies farther than
    // `beyond` from the corner arc's centre must show `outside`; those nearer than `within` must
    // show `inside`, when it is given. Returns the first few that do not.
    function corner_faults(image, card, outside, inside) {
        const at = card.mapToItem(fixture, 0, 0)
        // Leaves the outline's antialiased pixels alone, and the half pixel by which a renderer
        // may snap a card placed between two pixels.
        const beyond = radius + 1.5
        const within = radius - 2.5
        const faults = []
        for (const [sx, sy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
            const centre_x = at.x + (sx ? card.width - radius : radius)
            const centre_y = at.y + (sy ? card.height - radius : radius)
            const x0 = Math.floor(sx ? at.x + card.width - radius : at.x)
            const y0 = Math.floor(sy ? at.y + card.height - radius : at.y)
            for (let py = y0; py <= y0 + radius; ++py) {
                for (let px = x0; px <= x0 + radius; ++px) {
                    const cx = px + 0.5
                    const cy = py + 0.5
                    // Only the corner square itself, inside the card's box.
                    if (cx < at.x || cy < at.y || cx > at.x + card.width || cy > at.y + card.height)
                        continue
                    if ((sx ? cx < centre_x : cx > centre_x) || (sy ? cy < centre_y : cy > centre_y))
                        continue
                    const d = Math.hypot(cx - centre_x, cy - centre_y)
                    const shown = image.pixel(px, py)
                    if (d > beyond && !Qt.colorEqual(shown, outside))
                        faults.push(px + "," + py + " outside: " + shown)
                    else if (inside !== undefined && d < within && !near(shown, inside))
                        faults.push(px + "," + py + " inside: " + shown)
                }
            }
        }
        return faults.slice(0, 4)
    }

    // A plain background behind the card, so that every pixel of the backdrop is alike.
    function grab_plain() {
        find("main_row").visible = false
        waitForRendering(screen)
        return grabImage(fixture)
    }

    // The dialog's columns are laid out at the polish before a frame, and only then do the body
    // and the scroll range have their sizes. A frame swapped in the meantime tells nothing: with
    // the threaded render loop it may have been synced before the dialog was made.
    function wait_laid_out(dialog) {
        verify(waitForItemPolished(findChild(dialog, "dialog_body")), "the dialog is laid out")
    }

    function test_content_to_the_edges_data() {
        return [
            { tag: "fits", height: 600, content: 200 },
            { tag: "scrolled to the middle", height: 300, content: 900, scroll: 300 },
            { tag: "scrolled to the end", height: 300, content: 900, scroll: 10000 },
            { tag: "fractional place", width: 1001, height: 301, content: 900, scroll: 0 },
        ]
    }

    function test_content_to_the_edges(data) {
        make({ width: data.width, height: data.height })
        const dialog = createTemporaryObject(full_bleed_dialog, screen, { content_height: data.content })
        dialog.start_up()
        const card = findChild(dialog, "dialog_card")
        const scroll = findChild(dialog, "dialog_scroll")
        if (data.scroll !== undefined) {
            wait_laid_out(dialog)
            scroll.contentY = Math.min(data.scroll, scroll.contentHeight - scroll.height)
            verify(data.scroll === 0 || scroll.contentY > 0, "scrolled to " + scroll.contentY)
        }
        const image = grab_plain()
        const backdrop = image.pixel(5, 5)
        compare(corner_faults(image, card, backdrop, "#3050a0"), [])
        // The middle of each edge shows the content right up to the border; on the right edge, in
        // a row that the scroll bar's handle leaves free.
        const at = card.mapToItem(fixture, 0, 0)
        const mid_x = Math.floor(at.x + card.width / 2)
        const mid_y = Math.floor(at.y + card.height / 2)
        const bar = scroll.ScrollBar.vertical
        const handle_y = bar.contentItem.mapToItem(fixture, 0, 0).y
        const right_y = [mid_y, Math.ceil(at.y) + radius + 2, Math.floor(at.y + card.height) - radius - 3].find(
            y => !bar.visible || y < handle_y - 1 || y > handle_y + bar.contentItem.height + 1)
        for (const [x, y] of [[mid_x, Math.ceil(at.y) + 2], [mid_x, Math.floor(at.y + card.height) - 3],
                              [Math.ceil(at.x) + 2, mid_y], [Math.floor(at.x + card.width) - 3, right_y]])
            verify(near(image.pixel(x, y), "#3050a0"), x + "," + y + ": " + image.pixel(x, y))
    }

    function test_dialogs_keep_their_corners_data() {
        return [
            { tag: "sign out, scrolling", flag: "sign_out_open", host: "overlay_SignOutDialog", height: 150 },
            { tag: "profile, scrolling", flag: "profile_dialog_open", host: "overlay_ProfileDialog", height: 220 },
            { tag: "profile, divider at the top edge", flag: "profile_dialog_open", host: "overlay_ProfileDialog",
              height: 100, divider_from_top: 4 },
            { tag: "profile, divider at the bottom edge", flag: "profile_dialog_open", host: "overlay_ProfileDialog",
              height: 100, divider_from_bottom: 5 },
            { tag: "profile", flag: "profile_dialog_open", host: "overlay_ProfileDialog", height: 700 },
        ]
    }

    function test_dialogs_keep_their_corners(data) {
        make({ height: data.height, setup: () => { App[data.flag] = true } })
        const dialog = find(data.host).item
        const card = findChild(dialog, "dialog_card")
        verify(card !== null)
        if (data.divider_from_top !== undefined || data.divider_from_bottom !== undefined) {
            // Scrolled so that the full-width divider crosses the card's top or bottom corners.
            wait_laid_out(dialog)
            const scroll = findChild(dialog, "dialog_scroll")
            const top = findChild(dialog, "divider").mapToItem(scroll.contentItem, 0, 0).y
            scroll.contentY = top - (data.divider_from_top !== undefined ? data.divider_from_top
                                                                         : card.height - data.divider_from_bottom)
            verify(scroll.contentY > 0 && scroll.contentY < scroll.contentHeight - scroll.height, "scrolled to " + scroll.contentY)
        }
        const image = grab_plain()
        compare(corner_faults(image, card, image.pixel(5, 5)), [])
    }

    // A profile without a username, opened after one with: its divider runs from the card's
    // left border to its right one, in the narrowest window.
    function test_profile_divider_is_drawn_whole() {
        make({ width: 720, height: 444, setup: () => {
            App.own_nickname = "Robin"
            App.own_initial = "R"
            App.own_username = "robin"
            App.username_registry_available = true
            App.profile_dialog_open = true
        } })
        waitForRendering(screen)
        App.profile_dialog_open = false
        settle()
        App.own_username = ""
        App.profile_dialog_open = true
        settle()
        const dialog = find("overlay_ProfileDialog").item
        const card = findChild(dialog, "dialog_card")
        const divider = findChild(dialog, "divider")
        compare(divider.width, card.width)
        waitForRendering(screen)
        const image = grabImage(fixture)
        const at = divider.mapToItem(fixture, 0, 0)
        const rows = [Math.floor(at.y), Math.ceil(at.y)]
        const card_x = card.mapToItem(fixture, 0, 0).x
        const missing = []
        for (let x = Math.ceil(card_x) + 1; x < Math.floor(card_x + card.width) - 1; ++x) {
            if (!rows.some(y => Qt.colorEqual(image.pixel(x, y), Theme.hairline)))
                missing.push(x)
        }
        compare(missing.slice(0, 4), [], "divider pixels missing at x")
    }
}
