import QtQuick
import QtTest
import Talvex

// The icons are drawn, not just named: a point on each icon's later strokes must be inked at
// 1:1 scale and a point off every stroke must stay blank. The later strokes are the ones that go
// astray when a piece's start is read relative to the end of the piece before it.
TestCase {
    id: fixture
    name: "ProfileIcons"
    when: windowShown
    width: 200
    height: 200
    visible: true

    Rectangle {
        id: paper
        width: 24
        height: 24
        color: "#ffffff"

        ProfileIcon {
            id: icon
            size: 24
            color: "#000000"
        }
    }

    function ink_at(image, x, y) {
        return image.pixel(x, y).r < 0.6
    }

    function test_strokes_land_on_the_grid_data() {
        // Inked pixels lie on strokes of the icon's drawing; blank ones lie off all of them.
        return [
            { tag: "person", name: "person", inked: [[11, 3], [4, 19]], blank: [[12, 7]] },
            { tag: "person with a plus", name: "person_plus", inked: [[18, 10], [17, 10]], blank: [[20, 4]] },
            { tag: "copy", name: "copy", inked: [[14, 8], [2, 8]], blank: [[15, 15]] },
            { tag: "pencil band", name: "pencil", inked: [[16, 6]], blank: [[20, 20]] },
            { tag: "key shaft", name: "key", inked: [[16, 6], [2, 15]], blank: [[7, 15]] },
            { tag: "information", name: "info", inked: [[11, 13], [2, 11]], blank: [[6, 6]] },
            { tag: "download", name: "download", inked: [[11, 6], [8, 11], [11, 20]], blank: [[4, 6]] },
            { tag: "sign out", name: "sign_out", inked: [[15, 11], [20, 11], [2, 11]], blank: [[12, 5]] },
            { tag: "cross, both strokes", name: "cross", inked: [[7, 7], [16, 7], [11, 11]], blank: [[12, 3]] },
        ]
    }

    function test_strokes_land_on_the_grid(data) {
        icon.name = data.name
        waitForRendering(paper)
        const image = grabImage(paper)
        for (const [x, y] of data.inked)
            verify(ink_at(image, x, y), data.name + " not inked at " + x + "," + y)
        for (const [x, y] of data.blank)
            verify(!ink_at(image, x, y), data.name + " inked at " + x + "," + y)
    }

    function test_unknown_name_draws_nothing() {
        icon.name = "no_such_icon"
        waitForRendering(paper)
        const image = grabImage(paper)
        for (let y = 0; y < 24; y += 3)
            for (let x = 0; x < 24; x += 3)
                verify(!ink_at(image, x, y), x + "," + y)
    }
}
