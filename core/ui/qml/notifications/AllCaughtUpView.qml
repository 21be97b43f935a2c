import QtQuick
import QtQuick.Layouts
import Talvex

// The panel's empty state: one line, centred in the height that the card leaves it.
Item {
    id: view
    objectName: "caught_up_column"

    property real panel_width: Theme.panel_width

    implicitWidth: caught_up_text.implicitWidth + 2 * Theme.spacing
    implicitHeight: caught_up_text.implicitHeight + 2 * Theme.spacing
    Layout.fillWidth: true
    Layout.fillHeight: true

    Text {
        id: caught_up_text
        objectName: "caught_up_text"
        x: Theme.spacing
        width: view.width - 2 * Theme.spacing
        height: implicitHeight
        // 8 px kept free above and below; the line is centred in what remains.
        y: Theme.spacing + (view.height - 2 * Theme.spacing - height) / 2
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
