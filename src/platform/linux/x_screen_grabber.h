// Keeps a copy of one display's pixels in memory that is shared with the X server, and knows which parts of it
// are out of date. For source files of this folder only.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "platform/displays.h"
#include "platform/linux/frame_converter.h"
#include "platform/linux/x_connection.h"

namespace wendrel::platform {

// Everything here throws an Error once the display can no longer be recorded.
class XScreenGrabber {
public:
    // A connection to a server whose screen can be recorded.
    static std::unique_ptr<XConnection> connect();

    explicit XScreenGrabber(DisplayID display);
    ~XScreenGrabber();

    // Readable when `poll` has something to learn.
    int descriptor() const { return connection_->descriptor(); }
    // Whether the display may have changed since the last grab.
    bool poll();
    // Updates the copy and says where. Empty when the changes were on other displays.
    std::vector<PixelArea> grab();

    BgrxImage image() const;
    const DisplayMode& mode() const { return display_.mode; }

private:
    class SharedImage;

    void followDisplay();
    std::vector<PixelArea> takeDamage();

    std::unique_ptr<XConnection> connection_;
    DisplayInfo display_;
    std::unique_ptr<SharedImage> image_;
    XID damage_ = None;
    XID damagedRegion_ = None;
    int damageEvent_ = 0;
    bool damaged_ = false;
    bool layoutChanged_ = true;
};

}  // namespace wendrel::platform
