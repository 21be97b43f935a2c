import QtQuick
import Talvex

// The disk has room, yet the store's writes fail (a quota, a file-size limit, a failing device);
// the controller clears `writes_failing` once a write succeeds. It says the user's changes are
// kept only while `changes_kept` (every one that waits is in a file that outlives a quit) and
// none was dropped since writes began to fail (`changes_dropped`: nothing could keep it, and it
// is shown undone).
WaitingBanner {
    id: writes_failing_banner
    objectName: "writes_failing_banner"

    readonly property string own_changes: App.changes_dropped
        ? "there was no room to keep all of your own changes meanwhile: some were not saved and are shown undone; "
          + (App.changes_kept
             ? "the others are kept and saved once the disk takes them."
             : "the others are saved once the disk takes them, though some are lost if Talvex closes first.")
        : App.changes_kept
          ? "your own changes are kept and saved once the disk takes them."
          : "your own changes are saved once the disk takes them, but there was no room to keep all of them meanwhile: some are lost if Talvex closes first."

    title: "Messages cannot be saved to the disk"
    body: "Writing to the disk failed, though it has room: a quota, a file size limit or a disk error may be the cause. Friends' messages wait at their senders; "
          + writes_failing_banner.own_changes + " Saving is tried again every few seconds."
}
