import QtQuick

// Friends' messages wait at their senders while the disk is almost full; the controller clears
// `room_low` once there is room again.
WaitingBanner {
    objectName: "room_low_banner"
    title: "The disk is almost full"
    body: "Friends' messages wait at their senders until there is room again. Your own messages are still sent."
}
