pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Talvex

// The three-step first-use tour over the main screen. The step is the root's `tour_step`; the
// controller moves it and ends the tour, and remembers that it was seen.
DialogFrame {
    id: tour
    objectName: "onboarding_tour"

    card_width: 440
    body_padding: Theme.spacing_xlarge
    body_spacing: Theme.spacing_medium
    onDismiss: App.skip_tour()

    readonly property var steps: [
        { title: "Set up your profile", icon: "person_plus",
          body: "Tap your avatar (the circle with your initial in the top-left) to open your profile menu — see your ID, change your nickname, or sign out." },
        { title: "Add a friend", icon: "speech_bubble",
          body: "Tap “Add friend” in the bottom-left. Paste your friend's endpoint ID (a long hex string they send you). They paste yours on their side. Both apps must be running for the handshake." },
        { title: "How messages work", icon: "warning",
          body: "Talvex is peer-to-peer — there's no server. Messages reach the other person only while both apps are online. If they're offline, your message waits in the queue until they reconnect." },
    ]
    readonly property var step: steps[App.tour_step === TourStep.Profile ? 0 : App.tour_step === TourStep.AddFriend ? 1 : 2]
    readonly property bool last_step: App.tour_step === TourStep.Messages

    // A pointer-only button of the tour: no focus ring and no key scope.
    component TourButton: PushArea {
        id: button
        property string text
        property color face_colour
        property color label_colour: Theme.white
        property int label_weight: 600

        Layout.preferredHeight: Theme.control_height_large
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor

        Rectangle {
            objectName: "face"
            anchors.fill: parent
            radius: Theme.radius
            color: button.face_colour

            Text {
                objectName: "label"
                anchors.fill: parent
                text: button.text
                textFormat: Text.PlainText
                font.pixelSize: Theme.font_body
                font.weight: button.label_weight
                color: button.label_colour
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Row {
        objectName: "step_indicator"
        height: 4
        spacing: Theme.spacing_small
        leftPadding: (width - 92) / 2

        Repeater {
            model: 3
            Rectangle {
                required property int index
                objectName: "bar_" + (index + 1)
                width: 28
                height: 4
                radius: 2
                color: App.tour_step >= index ? Theme.accent : Theme.border
            }
        }
    }

    Item {
        objectName: "icon_row"
        height: 64

        Rectangle {
            objectName: "icon_badge"
            x: (parent.width - width) / 2
            width: parent.height
            height: parent.height
            radius: Theme.radius_round
            color: Theme.white

            ProfileIcon {
                objectName: "step_icon"
                x: (parent.width - size) / 2
                y: (parent.height - size) / 2
                size: 28
                name: tour.step.icon
                color: Theme.accent
            }
        }
    }

    Text {
        objectName: "title"
        text: tour.step.title
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_heading
        font.weight: 700
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "body"
        text: tour.step.body
        textFormat: Text.PlainText
        font.pixelSize: Theme.font_body
        color: Theme.text_secondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        objectName: "spacer"
        height: Theme.spacing
    }

    DialogButtonRow {
        objectName: "button_row"

        leading: TourButton {
            id: skip
            objectName: "skip_button"
            Layout.preferredWidth: 84
            text: "Skip"
            face_colour: containsMouse ? Theme.hover_fill : Theme.transparent
            label_colour: Theme.text_secondary
            label_weight: Font.Normal
            Accessible.name: "Skip tutorial"
            onClicked: App.skip_tour()
        }

        TourButton {
            id: primary
            objectName: "primary_button"
            Layout.preferredWidth: 120
            text: tour.last_step ? "Got it" : "Next"
            face_colour: pressed ? Theme.accent_pressed : containsMouse ? Theme.accent_hovered : Theme.accent
            Accessible.name: tour.last_step ? "Finish" : "Next"
            onClicked: {
                if (App.tour_step === TourStep.Messages)
                    App.finish_tour()
                else
                    App.next_tour_step()
            }
        }
    }
}
