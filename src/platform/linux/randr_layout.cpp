#include "platform/linux/randr_layout.h"

#include <algorithm>

namespace wendrel::platform {
namespace {

constexpr int matrixSide = 3;

void readTransform(Display* display, CrtcLayout& crtc) {
    XRRCrtcTransformAttributes* attributes = nullptr;
    if (!XRRGetCrtcTransform(display, crtc.id, &attributes) || !attributes) return;
    const XOwned<XRRCrtcTransformAttributes> owned(attributes);
    for (int i = 0; i < matrixSide * matrixSide; ++i) {
        crtc.transform[i] = attributes->currentTransform.matrix[i / matrixSide][i % matrixSide];
    }
    crtc.filter = attributes->currentFilter;
}

// It takes effect with the CRTC's next configuration.
void sendTransform(Display* display, const CrtcLayout& crtc) {
    XTransform transform;
    for (int i = 0; i < matrixSide * matrixSide; ++i) {
        transform.matrix[i / matrixSide][i % matrixSide] = crtc.transform.at(i);
    }
    XRRSetCrtcTransform(display, crtc.id, &transform, crtc.filter.c_str(), nullptr, 0);
}

// The size in millimetres follows, so that programs keep their idea of the resolution.
void resizeScreen(const XConnection& connection, int width, int height) {
    Screen* screen = DefaultScreenOfDisplay(connection.display());
    const auto millimeters = [](int pixels, int knownMillimeters, int knownPixels) {
        return std::max((pixels * knownMillimeters + knownPixels / 2) / knownPixels, 1);
    };
    XRRSetScreenSize(connection.display(), connection.root(), width, height,
                     millimeters(width, WidthMMOfScreen(screen), WidthOfScreen(screen)),
                     millimeters(height, HeightMMOfScreen(screen), HeightOfScreen(screen)));
}

const CrtcLayout* findCrtc(const ScreenLayout& layout, std::uint64_t id) {
    const auto found = std::ranges::find(layout.crtcs, id, &CrtcLayout::id);
    return found == layout.crtcs.end() ? nullptr : &*found;
}

bool switchCrtcs(Display* display, const RandrResources& resources, const ScreenLayout& from, const ScreenLayout& to) {
    for (const CrtcLayout& crtc : from.crtcs) {
        if (findCrtc(to, crtc.id)) continue;
        if (XRRSetCrtcConfig(display, resources.get(), crtc.id, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0) !=
            RRSetConfigSuccess) {
            return false;
        }
    }
    return std::ranges::all_of(to.crtcs, [&](const CrtcLayout& crtc) {
        const CrtcLayout* before = findCrtc(from, crtc.id);
        if (before && *before == crtc) return true;
        if (before && (before->transform != crtc.transform || before->filter != crtc.filter)) {
            sendTransform(display, crtc);
        }
        std::vector<RROutput> outputs(crtc.outputs.begin(), crtc.outputs.end());
        return XRRSetCrtcConfig(display, resources.get(), crtc.id, CurrentTime, crtc.x, crtc.y, crtc.mode,
                                static_cast<Rotation>(crtc.rotation), outputs.data(),
                                static_cast<int>(outputs.size())) == RRSetConfigSuccess;
    });
}

// Every CRTC must lie inside the screen at all times, so the screen grows first and shrinks last.
int switchLayout(XConnection& connection, const ScreenLayout& from, const ScreenLayout& to) {
    const auto resources = RandrResources::read(connection);
    if (!resources) return BadImplementation;
    const int width = std::max(from.width, to.width);
    const int height = std::max(from.height, to.height);
    if (width != from.width || height != from.height) {
        if (const int error = connection.trap([&] { resizeScreen(connection, width, height); })) return error;
    }

    bool switched = false;
    const int error = connection.trap([&] {
        switched = switchCrtcs(connection.display(), *resources, from, to);
        if (!switched) return;
        if (width != to.width || height != to.height) resizeScreen(connection, to.width, to.height);
        if (from.primary != to.primary) XRRSetOutputPrimary(connection.display(), connection.root(), to.primary);
    });
    return error == 0 && !switched ? BadMatch : error;
}

}  // namespace

ScreenLayout readLayout(const XConnection& connection) {
    const auto resources = RandrResources::read(connection);
    XWindowAttributes root;
    if (!resources || !XGetWindowAttributes(connection.display(), connection.root(), &root)) return {};

    ScreenLayout layout{root.width, root.height, XRRGetOutputPrimary(connection.display(), connection.root())};
    for (RRCrtc id : resources->crtcs()) {
        const auto info = resources->crtc(id);
        const XRRModeInfo* mode = info ? resources->mode(info->mode) : nullptr;
        if (!mode) continue;
        CrtcLayout crtc{.id = id,
                        .outputs = std::vector<std::uint64_t>(info->outputs, info->outputs + info->noutput),
                        .rotation = info->rotation,
                        .x = info->x,
                        .y = info->y};
        setMode(crtc, *mode);
        readTransform(connection.display(), crtc);
        layout.add(crtc);
    }
    return layout;
}

int applyLayout(XConnection& connection, const ScreenLayout& layout) {
    XGrabServer(connection.display());
    const ScreenLayout before = readLayout(connection);
    const int error = switchLayout(connection, before, layout);
    if (error != 0) switchLayout(connection, readLayout(connection), before);
    XUngrabServer(connection.display());
    XSync(connection.display(), False);
    return error;
}

void setMode(CrtcLayout& crtc, const XRRModeInfo& mode) {
    const bool sideways = (crtc.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    crtc.mode = mode.id;
    crtc.modeWidth = static_cast<int>(sideways ? mode.height : mode.width);
    crtc.modeHeight = static_cast<int>(sideways ? mode.width : mode.height);
}

bool canScale(XConnection& connection, const CrtcLayout& crtc) {
    return connection.trap([&] { sendTransform(connection.display(), crtc); }) == 0;
}

}  // namespace wendrel::platform
