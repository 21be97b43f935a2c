import QtQuick
import QtTest
import Talvex

// Every emoji is drawn from the colour font, in a message bubble (alone, and among enough
// emoji for the bubble to draw them from pictures), in the contact row's preview and in the
// composer; text is not. A font the system tries before the colour one may have black outlines
// of emoji.
MainFixture {
    id: fixture
    name: "EmojiColour"

    // The sequence drawn by the colour font itself, as the measure of the others.
    Component {
        id: reference_component
        Text {
            font.family: "Noto Color Emoji"
            font.pixelSize: Theme.font_body
            textFormat: Text.PlainText
        }
    }

    // The pixels of the item's picture (its first width pixels across) that are not its
    // background (its corner's colour, or the near one behind a bubble), how far across they
    // reach, and the share of them that is coloured: one channel a quarter above another.
    function ink_of(item, width = item.width) {
        // The whole window, cut to the item's place in it.
        const image = grabImage(fixture)
        const at = item.mapToItem(fixture, 0, 0)
        const left = Math.round(at.x)
        const top = Math.round(at.y)
        const back = image.pixel(left, top)
        let inked = 0
        let coloured = 0
        let first = -1
        let last = -1
        for (let y = top; y < top + item.height; ++y) {
            for (let x = left; x < left + width; ++x) {
                const c = image.pixel(x, y)
                if (Math.abs(c.r - back.r) + Math.abs(c.g - back.g) + Math.abs(c.b - back.b) < 0.3)
                    continue
                ++inked
                first = first < 0 ? x : Math.min(first, x)
                last = Math.max(last, x)
                if (Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b) > 0.25)
                    ++coloured
            }
        }
        return { inked: inked, across: last - first + 1, chroma: inked > 0 ? coloured / inked : 0 }
    }

    // Single code points, with and without the emoji variation selector, ZWJ sequences, skin
    // tones, flags and keycaps.
    readonly property var sequences: [
        ["grinning face", "😀"],
        ["party popper", "🎉"],
        ["smiling face, VS16", "☺️"],
        ["victory hand, VS16", "✌️"],
        ["grinning face, VS16", "😀️"],
        ["red heart", "❤"],
        ["red heart, VS16", "❤️"],
        ["warning", "⚠"],
        ["warning, VS16", "⚠️"],
        ["play button, VS16", "▶️"],
        ["family", "👨‍👩‍👧"],
        ["woman technologist", "👩‍💻"],
        ["rainbow flag", "🏳️‍🌈"],
        ["heart on fire", "❤️‍🔥"],
        ["woman detective", "🕵️‍♀️"],
        ["thumbs up, skin tone", "👍🏽"],
        ["flag of Finland", "🇫🇮"],
        ["keycap one", "1️⃣"],
        ["keycap number sign", "#️⃣"],
        ["keycap one, no selector", "1⃣"],
        ["double exclamation, VS16", "‼️"],
    ]
    function test_emoji_from_the_colour_font_data() {
        const rows = []
        for (const s of sequences) {
            rows.push({ tag: s[0] + " in a bubble", text: s[1], count: 1, place: "bubble" })
            rows.push({ tag: s[0] + " among emoji in a bubble", text: s[1].repeat(8), count: 8, place: "bubble" })
            rows.push({ tag: s[0] + " in a preview", text: s[1], count: 1, place: "preview" })
            rows.push({ tag: s[0] + " in the composer", text: s[1], count: 1, place: "composer" })
        }
        return rows
    }

    // The text item that shows the text, and how much of its width is shown: the composer's
    // field holding it as the draft, a preview in an unselected row, or the bubble of the open
    // conversation (whose text drawn in pieces is as wide as the widest bubble).
    function shown_item(data) {
        if (data.place === "composer") {
            make({ selected: 0, contacts: [contact("Ann")], setup: () => { App.draft_text = data.text } })
            const input = find("composer_input")
            return { item: input, width: input.width }
        }
        if (data.place === "preview") {
            make({ contacts: [contact("Ann", { last_message: data.text })] })
            const preview = find("contact_preview")
            return { item: preview, width: preview.width }
        }
        make({ selected: 0, contacts: [contact("Ann")], messages: [message(data.text)] })
        const list = find("message_list")
        tryVerify(() => list.itemAtIndex(0) !== null)
        const site = findChild(list.itemAtIndex(0), "text_site")
        tryVerify(() => site.item !== null)
        const bubble = findChild(list.itemAtIndex(0), "bubble")
        return { item: site.item, width: Math.min(site.item.width, bubble.width - 2 * Theme.spacing_medium) }
    }

    function test_emoji_from_the_colour_font(data) {
        const shown_text = shown_item(data)
        const item = shown_text.item
        waitForRendering(item)
        const shown = ink_of(item, shown_text.width)
        const size = item.font ? item.font.pixelSize : Theme.font_body
        const expected = ink_of(createTemporaryObject(reference_component, fixture,
                                                      { text: data.text, "font.pixelSize": size }))
        // One emoji of the colour font is at most as wide as its line is high.
        const one = ink_of(createTemporaryObject(reference_component, fixture,
                                                 { text: "🎉", "font.pixelSize": size }))
        verify(expected.inked > 0 && one.inked > 0)
        // As coloured as the colour font draws it, of its size (not a small stand-in), and one
        // glyph wide.
        verify(shown.chroma >= expected.chroma * 0.7
               && Math.abs(shown.inked - expected.inked) <= expected.inked * 0.35
               && shown.across <= one.across * 1.3 * data.count,
               "chroma " + shown.chroma.toFixed(2) + " of " + expected.chroma.toFixed(2)
               + ", ink " + shown.inked + " of " + expected.inked
               + ", across " + shown.across + " of " + one.across + " a glyph")
    }

    function test_text_is_not_coloured_data() {
        return [
            { tag: "letters, digits and signs in a bubble", text: "Talvex 123 #* © ® ™ ‼ → ↔ ok", place: "bubble" },
            { tag: "letters, digits and signs in a preview", text: "Talvex 123 #* © ® ™ ‼ → ↔ ok", place: "preview" },
            { tag: "letters, digits and signs in the composer", text: "Talvex 123 #* © ® ™ ‼ → ↔ ok", place: "composer" },
        ]
    }

    function test_text_is_not_coloured(data) {
        const shown_text = shown_item(data)
        waitForRendering(shown_text.item)
        const shown = ink_of(shown_text.item, shown_text.width)
        verify(shown.inked > 0)
        compare(shown.chroma, 0)
    }
}
