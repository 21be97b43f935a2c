import QtQuick
import QtQuick.Controls.Basic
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
            source: "qrc:/qt/qml/Talvex/assets/logo.png"
            sourceSize: Qt.size(96, 96)
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
            Accessible.role: Accessible.Graphic
            Accessible.name: ""
        }
    }

    Text {
        objectName: "heading"
        Layout.fillWidth: true
        text: "WELCOME TO TALVEX"
        font.pixelSize: 11
        font.weight: 700
        font.letterSpacing: 1.5
        color: "#c2613f"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "product_name"
        Layout.fillWidth: true
        text: "Talvex"
        font.family: "Georgia"
        font.pixelSize: 44
        font.weight: 700
        color: "#29261f"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "tagline"
        Layout.fillWidth: true
        text: "Decentralized messenger. Your identity is a key on this device \u2014 no server holds it."
        color: "#6e6a60"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Item {
        objectName: "spacer"
        Layout.preferredHeight: 16
    }

    PrimaryButton {
        objectName: "create_button"
        text: "Create new account"
        onClicked: App.start_create_account()
    }

    Button {
        objectName: "restore_button"
        Accessible.role: Accessible.Button
        Accessible.name: text
        Layout.fillWidth: true
        Layout.minimumHeight: 32
        text: "I have a backup phrase"
        onClicked: App.start_restore()
    }
}
