import QtQuick
import Talvex

// One pending friend request: who asks, the asking device's id, Accept and Reject. The card
// does not hide itself: it goes when the controller drops the request from the model, and
// stays usable when the controller keeps it.
NotificationCard {
    id: banner
    objectName: "contact_request_banner"

    // The row of `contact_requests` that this card answers.
    property var request: ({})

    readonly property string endpoint_id: request.endpoint_id ?? ""
    readonly property string claimed_name: request.claimed_name ?? ""
    // The name as the peer sent it: a name of spaces still counts as a name.
    readonly property string title: claimed_name !== "" ? claimed_name + " wants to add you"
                                                        : "Someone wants to add you"

    function accept() {
        App.accept_friend_request(banner.endpoint_id, banner.claimed_name)
    }

    function reject() {
        App.reject_friend_request(banner.endpoint_id)
    }

    color: Theme.white
    border.color: Theme.hairline

    Text {
        objectName: "title_text"
        width: banner.content_width
        text: banner.title
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_small
        font.weight: 600
        color: Theme.text
        // A name without spaces that is wider than the card breaks anywhere rather than overflow.
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "id_text"
        width: banner.content_width
        text: banner.endpoint_id
        textFormat: Text.PlainText
        font.family: Theme.mono_family
        font.pixelSize: 9
        color: Theme.text_muted
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: banner.endpoint_id
    }

    Row {
        objectName: "action_row"
        width: banner.content_width
        height: Math.max(Theme.control_height, reject_button.implicitHeight)
        spacing: Theme.spacing

        AccentButton {
            objectName: "accept_button"
            text: "Accept"
            onClicked: banner.accept()
        }

        BannerButton {
            id: reject_button
            objectName: "reject_button"
            text: "Reject"
            onClicked: banner.reject()
        }
    }
}
