/*
 * Holds the message by which host and client keep a session's menu in step. One struct serves both
 * directions, so nearly all of its fields are optional: a request fills in what it wants changed,
 * and an answer carries `requestID` back so that the two can be matched.
 */
#pragma once

#include "base/fields.h"
#include "base/uuid.h"

namespace wendrel::wire {

WENDREL_NAMED_ENUM(PointerLockStatus, off, requesting, locked, menu, keyboard, inactive, noDevice, failed);

// From the host, a request to change one field. From the client, its whole state, echoing that `requestID`.
struct SessionMenuState {
    // The only field that always has a value. In the others, absent and false differ: an empty
    // `hideCursor` says nothing about the cursor, while false says that it is not hidden.
    bool showMenu = false;
    std::optional<Uuid> requestID;
    std::optional<bool> playAudio;
    std::optional<bool> pointerLock;
    std::optional<bool> pointerLocked;
    std::optional<PointerLockStatus> pointerStatus;
    std::optional<bool> hideCursor;
    std::optional<bool> showStatistics;
    std::optional<bool> keyboard;
    std::optional<bool> microphone;
    std::optional<bool> switchLanguage;
    std::optional<bool> capsLockSwitchLanguage;
    std::optional<bool> capsLockKeyEvents;
    std::optional<bool> microphoneAllowed;
    std::optional<bool> requestUSBShare;
    std::optional<bool> stopUSBShare;
    std::optional<bool> reverseMouseScroll;
    std::optional<bool> reverseTrackpadScroll;
    std::optional<bool> videoDiagnostics;
    std::optional<bool> videoIssueRecording;
    std::optional<Uuid> videoDiagnosticMarker;
    // Names every member again, so a new field has to be added here as well as above.
    WENDREL_FIELDS(showMenu, requestID, playAudio, pointerLock, pointerLocked, pointerStatus, hideCursor,
                   showStatistics, keyboard, microphone, switchLanguage, capsLockSwitchLanguage, capsLockKeyEvents,
                   microphoneAllowed, requestUSBShare, stopUSBShare, reverseMouseScroll, reverseTrackpadScroll,
                   videoDiagnostics, videoIssueRecording, videoDiagnosticMarker)

    bool operator==(const SessionMenuState&) const = default;
};

}  // namespace wendrel::wire
