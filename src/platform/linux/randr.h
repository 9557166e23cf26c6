// Reads the RandR state of an X connection. A display is an output that is switched on, and its id is the
// output's. For source files of this folder only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <X11/extensions/Xrandr.h>

#include "platform/displays.h"
#include "platform/linux/monitor_identity.h"
#include "platform/linux/x_connection.h"

namespace wendrel::platform {

// The server's outputs, CRTCs and modes at one moment. Lookups give null for what does not exist.
class RandrResources {
public:
    using OutputInfo = XOwned<XRROutputInfo, XRRFreeOutputInfo>;
    using CrtcInfo = XOwned<XRRCrtcInfo, XRRFreeCrtcInfo>;

    // Nothing when the server is gone or lacks RandR 1.3.
    static std::optional<RandrResources> read(const XConnection& connection);

    XRRScreenResources* get() const { return resources_.get(); }
    std::span<const RROutput> outputs() const;
    std::span<const RRCrtc> crtcs() const;
    std::span<const XRRModeInfo> modes() const;

    OutputInfo output(RROutput id) const;
    CrtcInfo crtc(RRCrtc id) const;
    const XRRModeInfo* mode(RRMode id) const;

private:
    RandrResources(Display* display, XRRScreenResources* resources) : display_(display), resources_(resources) {}

    Display* display_;
    XOwned<XRRScreenResources, XRRFreeScreenResources> resources_;
};

// As Displays::online and Displays::modes.
std::vector<DisplayInfo> readDisplays(const XConnection& connection);
std::optional<std::vector<DisplayMode>> readDisplayModes(const XConnection& connection, DisplayID display);

// Asks for an event after every change of the displays.
void selectDisplayChanges(const XConnection& connection);

// A driver drops the EDID of an output that has nothing plugged in, so a virtual monitor says who it is in an
// output property of our own.
void markVirtualMonitor(const XConnection& connection, RROutput output, const MonitorIdentity& identity);
void unmarkVirtualMonitor(const XConnection& connection, RROutput output);
bool hasEdid(const XConnection& connection, RROutput output);

// X knows only pixels. The name of a virtual monitor's mode carries its scale, where every process can see it.
std::string virtualModeName(int pixelWidth, int pixelHeight, double refreshRate, bool hiDPI);
bool isVirtualMode(const XRRModeInfo& mode);

}  // namespace wendrel::platform
