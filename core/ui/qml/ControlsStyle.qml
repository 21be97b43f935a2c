import QtQuick
import QtQuick.Controls.Basic

// Never shown: loaded in the background once the first frame is on screen, so that the style's
// controls, which the screens after the first one use, are ready when those screens are made.
Control {}
