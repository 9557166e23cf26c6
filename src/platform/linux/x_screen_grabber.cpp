#include "platform/linux/x_screen_grabber.h"

#include <algorithm>
#include <array>

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/shm.h>

#include "platform/linux/randr.h"

namespace wendrel::platform {
namespace {

enum class Problem { noServer = 1, cannotRecord, displayGone };

Error streamError(Problem problem) {
    return {"WendrelScreenStream", static_cast<int>(problem)};
}

bool hasBgrxPixels(Display* display) {
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    return DefaultDepth(display, screen) == 24 && ImageByteOrder(display) == LSBFirst && visual->red_mask == 0xFF0000 &&
           visual->blue_mask == 0xFF;
}

}  // namespace

class XScreenGrabber::SharedImage {
public:
    SharedImage(XConnection& connection, int width, int height) : connection_(connection) {
        Display* display = connection.display();
        const int screen = DefaultScreen(display);
        image_.reset(XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                     nullptr, &segment_, width, height));
        if (!image_ || image_->bits_per_pixel != 32) throw streamError(Problem::cannotRecord);

        const std::size_t size = static_cast<std::size_t>(image_->bytes_per_line) * height;
        segment_.shmid = checked(::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600), "shmget");
        void* address = ::shmat(segment_.shmid, nullptr, SHM_RDONLY);
        // Marked at once, so that the memory goes with its last user however this process ends.
        ::shmctl(segment_.shmid, IPC_RMID, nullptr);
        if (reinterpret_cast<std::intptr_t>(address) == -1) throw streamError(Problem::cannotRecord);

        segment_.shmaddr = image_->data = static_cast<char*>(address);
        if (connection.trap([&] { XShmAttach(display, &segment_); }) != 0) {
            ::shmdt(address);
            throw streamError(Problem::cannotRecord);
        }
    }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    ~SharedImage() {
        XShmDetach(connection_.display(), &segment_);
        ::shmdt(segment_.shmaddr);
    }

    // Whole rows, because the server packs what it sends without gaps.
    bool readRows(Point origin, int top, int bottom) const {
        XImage rows = *image_;
        rows.data += std::ptrdiff_t{top} * rows.bytes_per_line;
        rows.height = bottom - top;
        return XShmGetImage(connection_.display(), connection_.root(), &rows, static_cast<int>(origin.x),
                            static_cast<int>(origin.y) + top, AllPlanes);
    }

    BgrxImage pixels() const {
        return {{reinterpret_cast<const std::uint8_t*>(image_->data), static_cast<std::size_t>(image_->bytes_per_line)},
                image_->width,
                image_->height};
    }

private:
    XConnection& connection_;
    XShmSegmentInfo segment_{};
    XOwned<XImage> image_;
};

std::unique_ptr<XConnection> XScreenGrabber::connect() {
    auto connection = XConnection::open();
    if (!connection) throw streamError(Problem::noServer);
    const bool capable = std::ranges::all_of(std::array{"MIT-SHM", "DAMAGE", "XFIXES", "RANDR"},
                                             [&](const char* name) { return connection->hasExtension(name); });
    if (!capable || connection->isXwayland() || !hasBgrxPixels(connection->display())) {
        throw streamError(Problem::cannotRecord);
    }
    // A server on another machine has all the extensions, but cannot share memory.
    const SharedImage trial(*connection, 1, 1);
    return connection;
}

XScreenGrabber::XScreenGrabber(DisplayID display) : connection_(connect()), display_{.id = display} {
    Display* x = connection_->display();
    int firstError = 0;
    XDamageQueryExtension(x, &damageEvent_, &firstError);
    damageEvent_ += XDamageNotify;
    const int error = connection_->trap([&] {
        damagedRegion_ = XFixesCreateRegion(x, nullptr, 0);
        damage_ = XDamageCreate(x, connection_->root(), XDamageReportNonEmpty);
    });
    if (error != 0) throw streamError(Problem::cannotRecord);
    selectDisplayChanges(*connection_);
    followDisplay();
}

XScreenGrabber::~XScreenGrabber() = default;

bool XScreenGrabber::poll() {
    connection_->drainEvents(
        [this](XEvent& event) { (event.type == damageEvent_ ? damaged_ : layoutChanged_) = true; });
    if (connection_->lost()) throw streamError(Problem::noServer);
    return damaged_ || layoutChanged_;
}

std::vector<PixelArea> XScreenGrabber::grab() {
    // Damage is taken before the pixels, so that whatever is drawn in between is reported again.
    std::vector<PixelArea> changed = takeDamage();
    if (std::exchange(layoutChanged_, false)) {
        followDisplay();
        changed = {{0, 0, display_.mode.pixelWidth, display_.mode.pixelHeight}};
    }
    if (changed.empty()) return {};

    const int top = std::ranges::min(changed, {}, &PixelArea::top).top;
    const int bottom = std::ranges::max(changed, {}, &PixelArea::bottom).bottom;
    if (image_->readRows(display_.bounds.origin(), top, bottom)) return changed;

    // The screen can shrink under us, and then the event that says so has arrived by now.
    poll();
    if (!layoutChanged_) throw streamError(Problem::cannotRecord);
    return {};
}

BgrxImage XScreenGrabber::image() const {
    return image_->pixels();
}

void XScreenGrabber::followDisplay() {
    const std::vector<DisplayInfo> displays = readDisplays(*connection_);
    const auto found = std::ranges::find(displays, display_.id, &DisplayInfo::id);
    if (found == displays.end()) throw streamError(Problem::displayGone);

    const DisplayMode& mode = found->mode;
    if (mode.pixelWidth != display_.mode.pixelWidth || mode.pixelHeight != display_.mode.pixelHeight) {
        image_ = std::make_unique<SharedImage>(*connection_, mode.pixelWidth, mode.pixelHeight);
    }
    display_ = *found;
}

std::vector<PixelArea> XScreenGrabber::takeDamage() {
    damaged_ = false;
    XDamageSubtract(connection_->display(), damage_, None, damagedRegion_);
    int count = 0;
    const XOwned<XRectangle> rectangles(XFixesFetchRegion(connection_->display(), damagedRegion_, &count));

    std::vector<PixelArea> areas;
    for (const XRectangle& rectangle : std::span(rectangles.get(), rectangles ? count : 0)) {
        const int left = rectangle.x - static_cast<int>(display_.bounds.x);
        const int top = rectangle.y - static_cast<int>(display_.bounds.y);
        const PixelArea area = PixelArea{left, top, left + rectangle.width, top + rectangle.height}.clippedTo(
            display_.mode.pixelWidth, display_.mode.pixelHeight);
        if (!area.empty()) areas.push_back(area);
    }
    return areas;
}

}  // namespace wendrel::platform
