#include "platform/linux/x_connection.h"

#include <mutex>
#include <string_view>
#include <utility>

#include <X11/Xlibint.h>
#include <X11/extensions/Xrandr.h>

namespace wendrel::platform {
namespace {

constexpr int highestErrorCode = 255;

// Xlib reports an error on the thread that waits for the server, which is the one that set the trap.
thread_local int firstError = 0;

Bool noteError(Display*, XErrorEvent* error, xError*) {
    if (firstError == 0) firstError = error->error_code;
    return False;
}

void noteLoss(Display* display, void* lost) {
    *static_cast<bool*>(lost) = true;
    // Expecting the process to end, Xlib has locked the connection to this thread. Any other would wait for ever.
    XUnlockDisplay(display);
}

// Xlib and its extensions keep process-wide lists of connections, and not all of them are locked.
std::mutex connectionListMutex;

}  // namespace

std::unique_ptr<XConnection> XConnection::open() {
    const std::lock_guard lock(connectionListMutex);
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    return std::unique_ptr<XConnection>(display ? new XConnection(display) : nullptr);
}

XConnection::XConnection(Display* display) : display_(display) {
    // These hooks belong to this connection. The usual error handler is shared with the interface toolkit.
    for (int code = 1; code <= highestErrorCode; ++code) XESetWireToError(display_, code, noteError);

    XSetIOErrorHandler([](Display*) { return 0; });
    XSetIOErrorExitHandler(display_, noteLoss, &lost_);
}

XConnection::~XConnection() {
    const std::lock_guard lock(connectionListMutex);
    XCloseDisplay(display_);
}

Atom XConnection::atom(const char* name) const {
    return XInternAtom(display_, name, False);
}

bool XConnection::hasExtension(const char* name) const {
    int opcode = 0;
    int firstEventCode = 0;
    int firstErrorCode = 0;
    return XQueryExtension(display_, name, &opcode, &firstEventCode, &firstErrorCode);
}

bool XConnection::isXwayland() const {
    if (hasExtension("XWAYLAND")) return true;

    // Versions before that extension give themselves away by the names of their outputs.
    if (!hasExtension("RANDR")) return false;
    const XOwned<XRRScreenResources, XRRFreeScreenResources> resources(XRRGetScreenResourcesCurrent(display_, root()));
    if (!resources || resources->noutput == 0) return false;
    const XOwned<XRROutputInfo, XRRFreeOutputInfo> output(
        XRRGetOutputInfo(display_, resources.get(), resources->outputs[0]));
    return output && std::string_view(output->name).starts_with("XWAYLAND");
}

int XConnection::trap(const std::function<void()>& requests) {
    const bool answerOutstanding = NextRequest(display_) - 1 != LastKnownRequestProcessed(display_);
    if (answerOutstanding) XSync(display_, False);

    const int outerError = std::exchange(firstError, 0);
    requests();
    XSync(display_, False);
    const int error = std::exchange(firstError, outerError);
    return lost_ ? BadImplementation : error;
}

void XConnection::drainEvents(const std::function<void(XEvent&)>& handle) {
    while (!lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
    }
}

}  // namespace wendrel::platform
