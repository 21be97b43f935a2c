import QtQuick
import QtTest
import Talvex
import TalvexTesting

NotificationsFixture {
    id: fixture
    name: "NotificationListPieces"

    // The calls made before the panel's flag was cleared.
    property var calls_at_close: null
    // Stands for the controller's refresh after opening a chat: the clicked row's model row goes
    // while the row's own click handler is still running.
    property bool drop_rows_on_close: false

    Connections {
        target: App
        function onNotifications_openChanged() {
            if (App.notifications_open)
                return
            fixture.calls_at_close = App.calls().map(c => c.name + "(" + c.args.join(",") + ")")
            if (fixture.drop_rows_on_close)
                App.fill_model("unread_chats", [])
        }
    }

    function rows() {
        return list_entries().filter(e => e.objectName === "row_rect")
    }

    function test_count_text_data() {
        return [
            { tag: "1", unread: 1, text: "1" },
            { tag: "9", unread: 9, text: "9" },
            { tag: "99", unread: 99, text: "99" },
            { tag: "100", unread: 100, text: "99+" },
            { tag: "12345", unread: 12345, text: "99+" },
        ]
    }

    function test_count_text(data) {
        open({ chats: [chat("Ann", data.unread)] })
        const row = rows()[0]
        const count = find("count_text", row)
        const pill = find("unread_pill", row)
        compare(count.text, data.text)
        compare(pill.width, Math.max(count.implicitWidth + 12, 20))
        if (data.unread < 10)
            compare(pill.width, 20)
        compare([pill.x, pill.y, pill.height], [336 - 8 - pill.width, 8, 20])
        compare(count.x, (pill.width - count.width) / 2)
        compare(count.y, (20 - count.height) / 2)
        compare(Probe.role(count), "text")
        compare(Probe.name(count), data.text)
        // The text takes what the pill leaves.
        const column = find("text_column", row)
        compare([column.x, column.y, column.width, column.height], [8, 8, 336 - 24 - pill.width, 36])
    }

    function test_row_look() {
        open({ chats: [chat("Ann", 2)] })
        const row = rows()[0]
        compare([row.width, row.height, row.radius], [336, 52, 11])
        compare(colour_text(row.color), "#00000000")
        const name = find("name_text", row)
        const preview = find("preview_text", row)
        compare(name.text, "Ann")
        compare(preview.text, "Hi from Ann")
        compare([name.font.pixelSize, name.font.weight, colour_text(name.color)], [12, 700, "#29261f"])
        compare([preview.font.pixelSize, preview.font.weight, colour_text(preview.color)], [12, Font.Normal, "#6e6a60"])
        // The two lines touch and are centred as a pair in the 36 px band.
        const pair = find("text_pair", row)
        compare(preview.y, name.y + name.height)
        compare(pair.y, (36 - name.height - preview.height) / 2)
        const pill = find("unread_pill", row)
        compare([colour_text(pill.color), pill.radius], ["#c2613f", 999])
        const count = find("count_text", row)
        compare([count.font.pixelSize, count.font.weight, colour_text(count.color)], [11, 700, "#ffffff"])
        compare(Probe.role(name), "text")
        compare(Probe.name(name), "Ann")
        compare(Probe.role(preview), "text")
        compare(Probe.name(preview), "Hi from Ann")
        compare(Probe.role(row), "none")
        compare(Probe.role(find("row_touch", row)), "none")
        compare(find("row_touch", row).cursorShape, Qt.PointingHandCursor)
    }

    function test_long_and_empty_texts() {
        const long_name = "A name far too long for one row of the notifications panel, and then some more"
        open({ chats: [chat("Ann", 5, { name: long_name, last_message: long_name + " <b>bold</b>" }),
                       chat("Bob", 5, { last_message: "" })] })
        const ann = rows()[0], bob = rows()[1]
        for (const name of ["name_text", "preview_text"]) {
            const text = find(name, ann)
            verify(text.truncated, name + " is cut with an ellipsis")
            compare(text.lineCount, 1)
            compare(text.width, find("text_column", ann).width)
        }
        compare(find("preview_text", ann).textFormat, Text.PlainText)
        compare(find("unread_pill", ann).width, find("unread_pill", bob).width)
        compare(find("unread_pill", ann).x, find("unread_pill", bob).x)
        compare(find("preview_text", bob).text, "")
        compare(bob.height, 52)
    }

    function test_hover_fades_in_and_out() {
        open({ chats: [chat("Ann", 1), chat("Bob", 1)] })
        const ann = rows()[0], bob = rows()[1]
        const at = centre_of(ann)
        mouseMove(fixture, at.x, at.y)
        tryCompare(ann, "color", Qt.color("#eeebe1"))
        compare(colour_text(bob.color), "#00000000")
        mouseMove(fixture, 900, 650)
        tryVerify(() => ann.color.a === 0)
    }

    function test_click_opens_the_chat_before_closing_data() {
        return [
            { tag: "rows stay", drop: false },
            { tag: "rows dropped under the click", drop: true },
        ]
    }

    function test_click_opens_the_chat_before_closing(data) {
        open({ chats: [chat("Ann", 1), chat("Bob", 4)] })
        failOnWarning(/.*/)
        calls_at_close = null
        drop_rows_on_close = data.drop
        click_item(find("preview_text", rows()[1]))
        drop_rows_on_close = false
        compare(calls_at_close, ["select_chat(id-Bob)"])
        compare(call_names(), ["select_chat"])
        compare(App.notifications_open, false)
        settle()
        compare(rows().length, data.drop ? 0 : 2)
    }

    function test_rows_follow_their_model() {
        open({ chats: [chat("Ann", 1), chat("Bob", 2)] })
        App.fill_model("unread_chats", [chat("Bob", 120, { last_message: "You: later" })])
        settle()
        const only = rows()
        compare(only.length, 1)
        compare(find("name_text", only[0]).text, "Bob")
        compare(find("preview_text", only[0]).text, "You: later")
        compare(find("count_text", only[0]).text, "99+")
        App.fill_model("unread_chats", [])
        App.unread_total = 0
        settle()
        compare(rows().length, 0)
        compare(maybe("header_text"), null)
    }

    function test_messages_header() {
        open({ chats: [chat("Ann", 1)] })
        const header = find("header_text")
        compare(header.text, "Messages")
        compare([header.font.pixelSize, header.font.weight, colour_text(header.color)], [11, 700, "#6e6a60"])
        compare([header.x, header.y, header.width], [0, 0, 336])
        compare(header.height, header.implicitHeight)
        compare(rows()[0].mapToItem(header.parent, 0, 0).y, header.height + 8)
        compare(Probe.role(header), "text")
        compare(Probe.name(header), "Messages")
    }
}
