#include "platform/linux/xfixes_cursor.h"

#include <algorithm>

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include "platform/linux/x_pointer.h"

namespace wendrel::platform {
namespace {

std::optional<CursorImage> fetchImage(Display* display) {
    const XOwned<XFixesCursorImage> cursor(XFixesGetCursorImage(display));
    if (!cursor) return std::nullopt;
    // Xlib hands each 32-bit pixel over in a long.
    const unsigned long* pixels = cursor->pixels;
    return CursorImage{cursor->width, cursor->height, cursor->xhot, cursor->yhot,
                       std::vector<std::uint32_t>(pixels, pixels + std::size_t{cursor->width} * cursor->height)};
}

class XFixesCursor final : public SystemCursor {
public:
    XFixesCursor() : connection_(XConnection::open()) {
        if (!connection_) return;
        // We share a thread with input, which must go on while a window manager holds the server during a drag.
        if (connection_->hasExtension("XTEST")) XTestGrabControl(connection_->display(), True);
        int firstError = 0;
        hasImages_ = XFixesQueryExtension(connection_->display(), &firstEvent_, &firstError);
        if (hasImages_)
            XFixesSelectCursorInput(connection_->display(), connection_->root(), XFixesDisplayCursorNotifyMask);
    }

    std::optional<Point> location() override { return connection_ ? pointerLocation(*connection_) : std::nullopt; }

    bool isHidden() override {
        refresh();
        return image_ && std::ranges::all_of(image_->pixels, [](std::uint32_t pixel) { return pixel >> 24 == 0; });
    }

    std::optional<CursorImage> image() override {
        refresh();
        return image_;
    }

private:
    // Fetches the pixels only after the server has announced a change.
    void refresh() {
        if (!hasImages_) return;
        bool stale = !image_;
        connection_->drainEvents([&](XEvent& event) { stale |= event.type == firstEvent_ + XFixesCursorNotify; });
        if (stale) image_ = fetchImage(connection_->display());
    }

    std::unique_ptr<XConnection> connection_;
    bool hasImages_ = false;
    int firstEvent_ = 0;
    std::optional<CursorImage> image_;
};

}  // namespace

std::unique_ptr<SystemCursor> makeXFixesCursor() {
    return std::make_unique<XFixesCursor>();
}

}  // namespace wendrel::platform
