// Live pictures of a display, without the cursor.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/function.h"
#include "platform/displays.h"
#include "platform/pixel_buffer.h"

namespace wendrel::platform {

struct ScreenSample {
    PixelBuffer image;  // NV12, BT.709, of an sRGB desktop
    Uptime presentationTime;
    // What changed since the sample before, in the image's pixels. Absent when the source cannot tell.
    std::optional<std::vector<Rect>> dirtyRects;
};

struct ScreenStreamConfiguration {
    DisplayID display = 0;
    int width = 0;  // both even; the display is scaled to fill them, also after it changes mode
    int height = 0;
    int queueDepth = 0;               // the stream pauses while this many images are held
    Seconds minimumFrameInterval{0};  // 0 follows the display's own rate
    bool includeWindowShadows = false;
};

class ScreenSource {
public:
    struct Handlers {
        std::function<void(ScreenSample)> sample;
        // The stream has ended by itself.
        std::function<void(Error)> stopped;
    };

    virtual ~ScreenSource() = default;

    // The screen-recording permission.
    virtual bool isAllowed() = 0;
    // Throws an Error when the screen cannot be recorded at all.
    virtual std::vector<DisplayID> shareableDisplays() = 0;

    // Delivers a sample at once and then one for each change. When the changes stop there is one more sample,
    // without dirty rectangles, and then nothing. The handlers run on the stream's own thread and must not block;
    // none runs once the handle has been dropped. Throws an Error.
    virtual Handle stream(const ScreenStreamConfiguration& configuration, Handlers handlers) = 0;
};

}  // namespace wendrel::platform
