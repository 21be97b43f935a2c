import QtQuick
import Talvex

// A download of a new version is running: its version and a bar of the fraction done, never
// the fraction as a number.
NotificationCard {
    id: banner
    objectName: "update_downloading_banner"

    // Reports outside 0..1 neither overflow the track nor draw backwards.
    readonly property real fraction: {
        const p = App.update_progress
        const q = p < 1 ? p : 1
        return q > 0 ? q : 0
    }

    color: Theme.accent_tint
    border.color: Theme.accent_soft

    Text {
        objectName: "status_text"
        width: banner.content_width
        text: "Downloading update " + App.update_version + "…"
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        font.weight: 600
        color: Theme.text
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Rectangle {
        id: track
        objectName: "progress_track"
        width: banner.content_width
        height: 6
        radius: Theme.radius_round
        color: Theme.track

        Rectangle {
            objectName: "progress_fill"
            x: 0
            y: 0
            width: track.width * banner.fraction
            height: track.height
            radius: Theme.radius_round
            color: Theme.accent
        }
    }
}
