// Stand-ins for the platform, for the cases that a real desktop cannot be made to produce.
#pragma once

#include <deque>

#include "base/error.h"
#include "platform/compression_session.h"
#include "platform/displays.h"

namespace wendrel::capture {

// A grey NV12 image, which `paint` may change.
inline platform::PixelBuffer makeImage(int width, int height, const std::function<void(Bytes&)>& paint = {}) {
    // One buffer holds both planes, so `paint` sees the luma rows first and the chroma after them.
    // At 200 by 200 that is 40,000 luma bytes, then 20,000 of chroma that start at offset 40,000.
    const auto stride = static_cast<std::size_t>(width);
    const auto planes = std::make_shared<Bytes>(stride * height * 3 / 2, 128);
    // Must run before the plane pointers are taken below, or a `paint` that resizes the buffer
    // would leave them dangling.
    if (paint) paint(*planes);
    return {.width = width,
            .height = height,
            .luma = {planes->data(), stride},
            .chroma = {planes->data() + stride * height, stride},
            .storage = planes};
}

// The domain and code of the Error that `work` throws.
inline std::string failureOf(const std::function<void()>& work) {
    // Only an Error becomes text, as in "Fake -42"; an exception of another type passes through to
    // the caller.
    try {
        work();
    } catch (const Error& error) {
        return error.domain() + " " + std::to_string(error.code());
    }
    return "no error";
}

struct FakeDisplays final : platform::Displays {
    std::vector<platform::DisplayInfo> displays;
    // Given for any display alike; nullopt and an empty list are distinct answers.
    std::optional<std::vector<platform::DisplayMode>> offered;

    std::vector<platform::DisplayInfo> online() override { return displays; }
    std::optional<std::vector<platform::DisplayMode>> modes(platform::DisplayID) override { return offered; }
    // Drops the callback, so a change to `displays` is seen only by code that asks again.
    Handle observe(QueuePtr, std::function<void()>) override { return {}; }
};

// Its sessions record what they are told, and leave the output to the test.
struct FakeCompressor final : platform::HevcCompressor {
    using Status = platform::CompressionStatus;

    struct Session final : platform::CompressionSession {
        // What a session is told is stored in its compressor, so it can be read after the session
        // is gone, and a later session overwrites it. The compressor must outlive its sessions.
        explicit Session(FakeCompressor& compressor) : owner(compressor) {}

        Status setExpectedFrameRate(int rate) override {
            owner.fps = rate;
            return 0;
        }
        Status setAverageBitrate(int rate) override {
            owner.bitrate = rate;
            return 0;
        }
        Status setColorTags(const platform::ColorTags&) override { return 0; }
        Status setKeyframeInterval(std::int32_t frames, Seconds) override {
            // Recorded before the limit is checked, so a refused interval shows up here too.
            owner.keyframeInterval = frames;
            return frames > owner.longestKeyframeInterval ? platform::compressionUnsupportedSetting : 0;
        }
        Status setMaximumFrameDelay(int) override { return platform::compressionUnsupportedSetting; }
        Status prepare() override { return owner.prepareStatus; }
        bool usesHardware() const override { return true; }
        Status encode(const platform::PixelBuffer&, std::int64_t, bool, OutputHandler handler) override {
            // Handlers queue in the order of accepted frames, across sessions. A refused frame's
            // handler is dropped without a call, and the caller learns of it from the status
            // alone.
            if (owner.encodeStatus == 0) owner.handlers.push_back(std::move(handler));
            return owner.encodeStatus;
        }

        FakeCompressor& owner;
    };

    Creation createSession(int, int, std::optional<std::uint32_t> sourceFormat) override {
        // Refuses only a request that names a source format; the same request without one still
        // gets a session.
        if (sourceFormat && refusesSourceFormat) return {.status = platform::compressionNoEncoder};
        return {.session = std::make_unique<Session>(*this)};
    }

    bool refusesSourceFormat = false;
    std::int32_t longestKeyframeInterval = std::numeric_limits<std::int32_t>::max();
    Status prepareStatus = 0;
    Status encodeStatus = 0;
    int fps = 0;
    int bitrate = 0;
    std::int32_t keyframeInterval = 0;
    std::deque<platform::CompressionSession::OutputHandler> handlers;
};

}  // namespace wendrel::capture
