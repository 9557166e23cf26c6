// One connection to the X server, on which neither a refused request nor a lost server ends the process.
// It brings Xlib's macros along, so only source files of this folder include it. One thread at a time.
#pragma once

#include <functional>
#include <memory>

#include <X11/Xlib.h>

namespace wendrel::platform {

template <auto release>
struct XReleaser {
    template <class T>
    void operator()(T* pointer) const {
        release(pointer);
    }
};

// Owns memory that Xlib handed out: XOwned<char>, XOwned<XRRCrtcInfo, XRRFreeCrtcInfo>.
template <class T, auto release = XFree>
using XOwned = std::unique_ptr<T, XReleaser<release>>;

class XConnection {
public:
    // Connects to the server named by DISPLAY. Null when there is none.
    static std::unique_ptr<XConnection> open();

    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    ~XConnection();

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int descriptor() const { return ConnectionNumber(display_); }
    // The server has gone away. Requests are then ignored, and the descriptor should no longer be watched.
    bool lost() const { return lost_; }

    Atom atom(const char* name) const;
    bool hasExtension(const char* name) const;
    // Such a server shows and controls only some windows of the desktop.
    bool isXwayland() const;

    // Makes the requests and waits for the server. Gives the X code of the first error, or 0; a lost connection
    // counts as BadImplementation. Errors outside a trap are ignored.
    int trap(const std::function<void()>& requests);

    // Sends what is buffered and hands over every event that has arrived, without waiting. Xlib also reads
    // events while it waits for a reply, so whoever watches the descriptor calls this after their requests too.
    void drainEvents(const std::function<void(XEvent&)>& handle);

private:
    explicit XConnection(Display* display);

    Display* display_;
    bool lost_ = false;
};

}  // namespace wendrel::platform
