import QtQuick
import QtQuick.Layouts
import Talvex

// The panel's empty state: one line, centred in the height that the card leaves it.
Item {
    id: view
    objectName: "caught_up_column"

    property real panel_width: 360

    implicitWidth: caught_up_text.implicitWidth + 16
    implicitHeight: caught_up_text.implicitHeight + 16
    Layout.fillWidth: true
    Layout.fillHeight: true

    Text {
        id: caught_up_text
        objectName: "caught_up_text"
        x: 8
        width: view.width - 16
        height: implicitHeight
        // 8 px kept free above and below; the line is centred in what remains.
        y: 8 + (view.height - 16 - height) / 2
        text: "You're all caught up"
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_body
        color: Theme.text_secondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
