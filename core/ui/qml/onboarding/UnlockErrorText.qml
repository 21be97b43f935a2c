import QtQuick

// The error line of the unlock screen, centred.
ScreenErrorLine {
    centred: true
}
