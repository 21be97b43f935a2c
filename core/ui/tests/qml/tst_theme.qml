import QtQuick
import QtTest
import Talvex

// The theme only names the warm palette: each name holds the colour the screens are drawn in.
TestCase {
    name: "Theme"

    function test_palette_data() {
        return [
            { tag: "accent", value: Theme.accent, expected: "#c2613f" },
            { tag: "accent hovered", value: Theme.accent_hovered, expected: "#ae5235" },
            { tag: "accent pressed", value: Theme.accent_pressed, expected: "#97492f" },
            { tag: "text", value: Theme.text, expected: "#29261f" },
            { tag: "secondary text", value: Theme.text_secondary, expected: "#6e6a60" },
            { tag: "muted text", value: Theme.text_muted, expected: "#a7a296" },
            { tag: "hairline", value: Theme.hairline, expected: "#e8e5db" },
            { tag: "border", value: Theme.border, expected: "#dedace" },
            { tag: "light surface", value: Theme.surface, expected: "#fbfaf6" },
            { tag: "window", value: Theme.window, expected: "#f3f1ea" },
            { tag: "hover fill", value: Theme.hover_fill, expected: "#eeebe1" },
            { tag: "pressed fill", value: Theme.pressed_fill, expected: "#e5e1d5" },
            { tag: "selected row", value: Theme.accent_soft, expected: "#f2e3da" },
            { tag: "online", value: Theme.online, expected: "#5c9a6b" },
            { tag: "faint shadow", value: Theme.shadow_faint, expected: "#0f282114" },
        ]
    }

    function test_palette(data) {
        verify(Qt.colorEqual(data.value, data.expected), data.value + " is not " + data.expected)
    }

    function test_avatar_colour_by_index_data() {
        return [
            { tag: "0", index: 0, expected: "#c2613f" },
            { tag: "1", index: 1, expected: "#5c9a6b" },
            { tag: "2", index: 2, expected: "#c99a2e" },
            { tag: "3", index: 3, expected: "#6a6fb0" },
            { tag: "4", index: 4, expected: "#b0688a" },
            { tag: "out of range", index: 9, expected: "#b0688a" },
            { tag: "negative", index: -1, expected: "#b0688a" },
        ]
    }

    function test_avatar_colour_by_index(data) {
        verify(Qt.colorEqual(Theme.avatar_colour(data.index), data.expected))
    }
}
