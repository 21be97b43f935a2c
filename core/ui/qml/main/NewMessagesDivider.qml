import QtQuick
import Talvex

// "New messages" across the top 30 px of the row of the first unread message: a 1 px rule
// either side of the label, along the band's top edge, the label centred in the band.
Item {
    id: band
    objectName: "new_messages_divider"

    property real conversation_width: 0
    readonly property real band_width: conversation_width - 2 * Theme.spacing_xlarge
    readonly property real rule_width: Math.max(0, (band_width - 2 * Theme.spacing - label.implicitWidth) / 2)

    x: Theme.spacing_xlarge
    y: 0
    width: band_width
    height: 30

    Rectangle {
        objectName: "left_rule"
        x: 0
        y: 0
        width: band.rule_width
        height: 1
        color: Theme.hairline
    }
    Text {
        id: label
        objectName: "divider_label"
        x: band.rule_width + Theme.spacing
        y: 0
        width: implicitWidth
        height: band.height
        text: "New messages"
        font.pixelSize: Theme.font_caption
        color: Theme.text_secondary
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Rectangle {
        objectName: "right_rule"
        x: band.band_width - band.rule_width
        y: 0
        width: band.rule_width
        height: 1
        color: Theme.hairline
    }
}
