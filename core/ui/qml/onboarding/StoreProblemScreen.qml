import QtQuick
import QtQuick.Layouts
import Talvex

// The store cannot be used (damaged, unreadable or read-only): which file, and that nothing
// was changed. It offers nothing else, so no account is ever made over one it could not read.
OnboardingFrame {
    id: screen
    objectName: "StoreProblemScreen"
    centred: true

    OnboardingHeading {
        objectName: "heading"
        text: "Talvex cannot use its store"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        clip: false
    }

    OnboardingNote {
        objectName: "problem"
        text: App.store_problem
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
    }
}
