import QtQuick
import Talvex

// The cell of a screen's column that holds its error line while onboarding_error is not empty.
CellLoader {
    objectName: "error_line"
    active: App.onboarding_error !== ""
}
