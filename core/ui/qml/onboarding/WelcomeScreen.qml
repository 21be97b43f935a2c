import QtQuick
import QtQuick.Layouts
import Talvex

// The first screen of a device without an identity: the product, and the two ways on.
OnboardingFrame {
    id: screen
    objectName: "WelcomeScreen"
    centred: true

    Item {
        objectName: "logo_row"
        Layout.fillWidth: true
        Layout.preferredHeight: 96

        Image {
            objectName: "logo"
            x: (parent.width - width) / 2
            y: 0
            width: 96
            height: 96
            source: "image://talvex/logo"
            sourceSize.width: 96
            sourceSize.height: 96
            fillMode: Image.PreserveAspectFit
            smooth: true
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }
    }

    Text {
        objectName: "heading"
        Layout.fillWidth: true
        text: "WELCOME TO TALVEX"
        font.pixelSize: Theme.font_caption
        font.weight: 700
        font.letterSpacing: 1.5
        color: Theme.accent
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    OnboardingHeading {
        objectName: "product_name"
        text: "Talvex"
        font.pixelSize: 44
        horizontalAlignment: Text.AlignHCenter
        clip: false
    }

    OnboardingNote {
        objectName: "tagline"
        text: "Decentralized messenger. Your identity is a key on this device \u2014 no server holds it."
        horizontalAlignment: Text.AlignHCenter
    }

    Item {
        objectName: "spacer"
        Layout.preferredHeight: Theme.spacing_large
    }

    PrimaryButton {
        objectName: "create_button"
        text: "Create new account"
        onClicked: App.start_create_account()
    }

    SecondaryButton {
        objectName: "restore_button"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Layout.fillWidth: true
        Layout.minimumHeight: Theme.control_height_small
        text: "I have a backup phrase"
        onClicked: App.start_restore()
    }
}
