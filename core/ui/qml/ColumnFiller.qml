import QtQuick

// The empty cell of a dialog's body column before its button row: it takes no height of its
// own, but the column still puts its spacing after it. A column leaves out every item 0 high;
// the smallest height there is (5e-324) keeps the cell and adds nothing to any sum of lengths.
Item {
    height: 5e-324
}
