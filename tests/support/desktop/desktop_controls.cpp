#include "support/desktop/desktop_controls.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "platform/linux/randr.h"
#include "support/commands.h"

namespace wendrel::test {
namespace {

std::string run(const std::vector<std::string>& arguments) {
    const CommandResult result = runCommand(arguments);
    if (result.status != 0) throw std::runtime_error(arguments.front() + " failed");
    return result.output;
}

template <class Use>
void withRamp(int crtc, Use use) {
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) throw std::runtime_error("There is no X server.");
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display.get(), DefaultRootWindow(display.get()));
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(display.get(), resources->crtcs[crtc]);
    use(display.get(), resources->crtcs[crtc], *gamma);
    XRRFreeGamma(gamma);
    XRRFreeScreenResources(resources);
}

}  // namespace

std::string steerLocker(const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> call(arguments);
    call.insert(call.begin(), {"gdbus", "call", "-e", "-d", "org.freedesktop.ScreenSaver", "-o",
                               "/org/freedesktop/ScreenSaver", "-m", "app.wendrel.test.Locker." + method});
    return run(call);
}

int lockRequests() {
    return std::stoi(steerLocker("LockRequests").substr(std::string_view("(uint32 ").size()));
}

std::string callLogin(const std::string& method) {
    return run({"gdbus", "call", "-y", "-d", "org.freedesktop.login1", "-o", "/org/freedesktop/login1", "-m", method});
}

std::string keyboardMap() {
    return run({"xmodmap", "-pke"});
}

void addDisplay(const std::string& output) {
    run({"xrandr", "--addmode", output, "800x600"});
    run({"xrandr", "--output", output, "--mode", "800x600", "--right-of", "DUMMY0"});
}

void removeDisplay(const std::string& output) {
    run({"xrandr", "--output", output, "--off"});
}

void markAsVirtual(std::uint32_t display) {
    platform::markVirtualMonitor(*platform::XConnection::open(), display, {.vendor = platform::virtualDisplayVendor});
}

Ramp readRamp(int crtc) {
    Ramp ramp;
    withRamp(crtc, [&](Display*, RRCrtc, const XRRCrtcGamma& gamma) {
        for (const auto* levels : {gamma.red, gamma.green, gamma.blue})
            ramp.insert(ramp.end(), levels, levels + gamma.size);
    });
    return ramp;
}

void writeRamp(int crtc, const Ramp& ramp) {
    withRamp(crtc, [&](Display* display, RRCrtc id, XRRCrtcGamma& gamma) {
        auto next = ramp.begin();
        for (auto* levels : {gamma.red, gamma.green, gamma.blue}) {
            std::copy_n(next, gamma.size, levels);
            next += gamma.size;
        }
        XRRSetCrtcGamma(display, id, &gamma);
    });
}

Ramp writeUnevenRamp(int crtc) {
    Ramp ramp = readRamp(crtc);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i * i * 7919 + crtc);
    writeRamp(crtc, ramp);
    return ramp;
}

bool rampIsBlack(int crtc) {
    const Ramp ramp = readRamp(crtc);
    return !ramp.empty() && std::ranges::count(ramp, 0) == std::ssize(ramp);
}

}  // namespace wendrel::test
