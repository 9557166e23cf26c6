/*
 * Finds a RandR output that is showing nothing, together with an idle CRTC able to drive it, and
 * manages the modes made for it. addVirtualModes creates each mode on the server and then attaches
 * it to the output, all within one error trap. removeVirtualModes keeps no record of these: it
 * reads the server's mode list afresh and picks them out with isVirtualMode.
 */
#include "platform/linux/spare_output.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "base/text.h"

namespace wendrel::platform {
namespace {

// No screen draws this signal, but drivers check that it is plausible. These are reduced-blanking timings.
struct Blanking {
    unsigned syncStart, syncEnd, total;
};
// Offsets from the visible size: a width of 1920 has its sync from 1968 to 2000 and a total of
// 2080.
constexpr Blanking horizontalBlanking{48, 80, 160};
constexpr Blanking verticalBlanking{3, 13, 30};

// Some drivers call an output connected for good once it has been used. A real monitor has an EDID.
bool isUnused(const XConnection& connection, RROutput id, const XRROutputInfo& output) {
    // The EDID is looked up only for outputs that report being connected; the others pass without
    // it.
    return output.crtc == None && (output.connection != RR_Connected || !hasEdid(connection, id));
}

bool isMeantToBeVirtual(const XRROutputInfo& output) {
    const std::string name = lowerAscii(output.name);
    return name.starts_with("virtual") || name.starts_with("dummy");
}

RRCrtc freeCrtc(const RandrResources& resources, const XRROutputInfo& output) {
    for (RRCrtc id : std::span(output.crtcs, static_cast<std::size_t>(output.ncrtc))) {
        if (const auto crtc = resources.crtc(id); crtc && crtc->mode == None) return id;
    }
    return None;
}

// None for a mode whose pixel clock is beyond what the protocol can say.
RRMode createMode(const XConnection& connection, std::string name, unsigned width, unsigned height, double rate) {
    // The mode points into name, which is this function's own copy and so outlives the request.
    XRRModeInfo mode{.width = width,
                     .height = height,
                     .hSyncStart = width + horizontalBlanking.syncStart,
                     .hSyncEnd = width + horizontalBlanking.syncEnd,
                     .hTotal = width + horizontalBlanking.total,
                     .vSyncStart = height + verticalBlanking.syncStart,
                     .vSyncEnd = height + verticalBlanking.syncEnd,
                     .vTotal = height + verticalBlanking.total,
                     .name = name.data(),
                     .nameLength = static_cast<unsigned>(name.size()),
                     .modeFlags = RR_HSyncPositive | RR_VSyncNegative};
    // 1920×1080 at 60 Hz has totals of 2080 and 1110, which gives 138,528,000 Hz. The protocol
    // carries this in 32 bits, so a larger value would be cut off.
    const double dotClock = std::round(rate * mode.hTotal * mode.vTotal);
    if (dotClock > std::numeric_limits<std::uint32_t>::max()) return None;
    mode.dotClock = static_cast<unsigned long>(dotClock);
    return XRRCreateMode(connection.display(), connection.root(), &mode);
}

}  // namespace

std::optional<SpareOutput> findSpareOutput(const XConnection& connection, const RandrResources& resources) {
    std::optional<SpareOutput> unpluggedPort;
    for (RROutput id : resources.outputs()) {
        const auto output = resources.output(id);
        const RRCrtc crtc = output && isUnused(connection, id, *output) ? freeCrtc(resources, *output) : None;
        if (crtc == None) continue;
        // A virtual output wins at once, even after an unplugged port was noted; that port is only
        // the fallback, so the loop goes on past it.
        if (isMeantToBeVirtual(*output)) return SpareOutput{id, crtc};
        if (!unpluggedPort && output->connection == RR_Disconnected) unpluggedPort = SpareOutput{id, crtc};
    }
    return unpluggedPort;
}

RRMode addVirtualModes(XConnection& connection, RROutput output, const VirtualMonitorDescription& description) {
    RRMode first = None;
    std::set<std::string> names;
    const auto addAll = [&](int scale) {
        for (const auto& mode : description.modes) {
            const int width = mode.width * scale;
            const int height = mode.height * scale;
            const std::string name = virtualModeName(width, height, mode.refreshRate, scale > 1);
            // The limits apply to the scaled size: 1920×1080 at scale 2 needs 3840×2160.
            if (width > description.maxPixelsWide || height > description.maxPixelsHigh) continue;
            // The server refuses a second mode of the same name, and a single error makes the
            // whole call give None.
            if (!names.insert(name).second) continue;
            const RRMode id = createMode(connection, name, width, height, mode.refreshRate);
            if (id != None) XRRAddOutputMode(connection.display(), output, id);
            if (first == None) first = id;
        }
    };
    const int error = connection.trap([&] {
        // Doubled sizes go first, so the mode returned is a doubled one if any fits and can be
        // created.
        if (description.hiDPI) addAll(2);
        addAll(1);
    });
    return error == 0 ? first : None;
}

void removeVirtualModes(const XConnection& connection, RROutput output) {
    const auto resources = RandrResources::read(connection);
    if (!resources) return;
    for (const XRRModeInfo& mode : resources->modes()) {
        if (!isVirtualMode(mode)) continue;
        // Detached before it is destroyed, because the server refuses to destroy a mode that is
        // still in use.
        XRRDeleteOutputMode(connection.display(), output, mode.id);
        XRRDestroyMode(connection.display(), mode.id);
    }
}

}  // namespace wendrel::platform
