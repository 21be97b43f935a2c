import QtQuick
import Talvex

// The disk has room, yet the store's writes fail (a quota, a file-size limit, a failing device);
// the controller clears `writes_failing` once a write succeeds. With `changes_unkept` a change of
// the user's waits that nothing could keep across a quit.
WaitingBanner {
    objectName: "writes_failing_banner"
    title: "Messages cannot be saved to the disk"
    body: "Writing to the disk failed, though it has room: a quota, a file size limit or a disk error may be the cause. Friends' messages wait at their senders; "
          + (App.changes_unkept
             ? "your own changes are saved once the disk takes them, but there was no room to keep all of them meanwhile: some are lost if Talvex closes first."
             : "your own changes are kept and saved once the disk takes them.")
          + " Saving is tried again every few seconds."
}
