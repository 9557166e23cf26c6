// A connection's one `hello`, and the host's answers to it. An optional flag is true only when present and true.
#pragma once

#include "base/uuid.h"
#include "wire/display.h"
#include "wire/media.h"
#include "wire/specifications.h"
#include "wire/version.h"

namespace wendrel::wire {

WENDREL_NAMED_ENUM(HelloMode, preview, session, media, files);

struct ClientHello {
    using Mode = HelloMode;

    Mode mode = Mode::preview;
    std::optional<WireCompatibility> wireCompatibility;
    std::optional<std::string> applicationVersion;
    std::optional<std::string> applicationLanguage;

    std::optional<ClientDisplayProfile> display;
    std::optional<bool> wideColor;
    std::optional<bool> mirrorDisplays;

    std::optional<std::string> videoEngine;
    std::optional<std::vector<VideoCodec>> codecs;
    std::optional<VideoCodec> preferredCodec;
    std::optional<int> frameRate;
    std::optional<int> maximumFrameRate;
    std::optional<int> maximumWidth;
    std::optional<ScreenStreamSize> streamDisplayLimit;
    std::optional<std::int64_t> videoBitrate;
    std::optional<bool> videoDiagnostics;

    std::optional<std::string> audioCodec;
    std::optional<bool> audioDatagram;
    std::optional<bool> microphoneDatagram;
    std::optional<bool> separateMicrophoneDatagram;

    std::optional<bool> inputDatagram;
    std::optional<bool> motionSnapshots;
    std::optional<bool> binaryInput;
    std::optional<bool> clipboardText;

    WENDREL_FIELDS(mode, wireCompatibility, applicationVersion, applicationLanguage, display, wideColor, mirrorDisplays,
                   videoEngine, codecs, preferredCodec, frameRate, maximumFrameRate, maximumWidth, streamDisplayLimit,
                   videoBitrate, videoDiagnostics, audioCodec, audioDatagram, microphoneDatagram,
                   separateMicrophoneDatagram, inputDatagram, motionSnapshots, binaryInput, clipboardText)

    // The client's language, when it is one of ours.
    std::optional<std::string> sessionLanguage() const;
};

// The reply to a hello in session mode.
struct SessionInfo {
    int version = 0;
    std::string name;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double pointWidth = 0;
    double pointHeight = 0;
    std::optional<std::string> applicationVersion;
    std::optional<WireCompatibility> wireCompatibility;

    std::optional<bool> cursorInputAcknowledgements;
    std::optional<bool> supportsRelativePointer;
    std::optional<bool> relativeButtonCoordinates;
    std::optional<bool> virtualDisplay;
    std::optional<MediaOffer> media;
    std::optional<VideoCodec> codec;
    std::optional<bool> separateCursor;
    std::optional<bool> sessionControls;
    std::optional<std::string> audioCodec;
    std::optional<std::string> videoEngine;
    std::optional<Uuid> videoTraceID;
    std::optional<bool> clipboardText;
    // The host leaves these two out: the offer says which channels there are.
    std::optional<bool> audioDatagram;
    std::optional<bool> microphoneDatagram;

    WENDREL_FIELDS(version, name, pixelWidth, pixelHeight, pointWidth, pointHeight, applicationVersion,
                   wireCompatibility, cursorInputAcknowledgements, supportsRelativePointer, relativeButtonCoordinates,
                   virtualDisplay, media, codec, separateCursor, sessionControls, audioCodec, videoEngine, videoTraceID,
                   clipboardText, audioDatagram, microphoneDatagram)
};

// What a registered client may know of this computer before it starts a session.
struct DevicePreview {
    Uuid hostID;
    std::string name;
    MacSpecifications specifications;
    std::optional<std::string> wallpaperNote;
    std::vector<RememberedMode> rememberedModes;
    WENDREL_FIELDS(hostID, name, specifications, wallpaperNote, rememberedModes)
};

}  // namespace wendrel::wire
