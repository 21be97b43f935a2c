import QtQuick

// The error line of the set-passphrase screen, aligned to the start.
ScreenErrorLine {}
