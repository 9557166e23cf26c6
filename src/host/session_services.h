#pragma once

#include "diagnostics/store.h"
#include "direct/direct_session_registry.h"
#include "host/audio_setup.h"
#include "host/display_setup.h"
#include "host/drive_sharing.h"
#include "host/preview.h"
#include "host/privacy_setup.h"
#include "input/cursor_capture.h"
#include "input/host_text_clipboard.h"
#include "input/input_controller.h"
#include "input/remote_session_activity.h"

namespace wendrel::host {

// The collaborators that live as long as the host, and that each session borrows in turn.
struct SessionServices {
    SessionServices(const HostContext& context, const Uuid& hostID, bool fixedPorts);

    const HostContext context;
    // Whether the media channels use their well-known ports or any that are free.
    const bool fixedPorts;

    AudioSetup audio;
    PrivacySetup privacy;
    DisplaySetup displays;
    DriveSharing drive;
    Preview preview;
    std::shared_ptr<diagnostics::StreamDiagnosticStore> diagnostics;
    input::InputController input;
    input::CursorCapture cursor;
    input::HostTextClipboard clipboard;
    input::RemoteSessionActivity activity;
    // Finds the direct link, if any, that a control connection came through.
    direct::DirectSessionRegistry directSessions;
};

}  // namespace wendrel::host
