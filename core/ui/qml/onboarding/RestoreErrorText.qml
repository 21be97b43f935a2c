import QtQuick

// The error line of the restore screen, aligned to the start.
ScreenErrorLine {}
