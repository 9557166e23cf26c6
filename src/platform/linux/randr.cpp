#include "platform/linux/randr.h"

#include <algorithm>
#include <string_view>

#include <X11/Xatom.h>
#include <fmt/format.h>

namespace wendrel::platform {
namespace {

constexpr const char* identityProperty = "WENDREL_MONITOR";
constexpr std::string_view virtualModePrefix = "Wendrel-";
constexpr std::string_view hiDPISuffix = "@2x";
constexpr long longestPropertyWords = 64;

Bytes readOutputProperty(const XConnection& connection, RROutput output, const char* name) {
    Atom type = None;
    int bitsPerItem = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XRRGetOutputProperty(connection.display(), output, connection.atom(name), 0, longestPropertyWords, False, False,
                         AnyPropertyType, &type, &bitsPerItem, &count, &remaining, &data);
    const XOwned<unsigned char> owned(data);
    return data && bitsPerItem == 8 ? Bytes(data, data + count) : Bytes();
}

MonitorIdentity readIdentity(const XConnection& connection, RROutput output) {
    const Bytes mark = readOutputProperty(connection, output, identityProperty);
    if (mark.empty()) {
        const Bytes edid = readOutputProperty(connection, output, RR_PROPERTY_RANDR_EDID);
        return MonitorIdentity::fromEdid(edid).value_or(MonitorIdentity{});
    }
    ByteReader reader(mark);
    return {reader.uint32(), reader.uint32(), reader.uint32(), std::string(asText(reader.takeRest()))};
}

std::optional<double> refreshRate(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
    if (mode.modeFlags & RR_Interlace) lines /= 2;
    if (mode.dotClock == 0 || mode.hTotal == 0 || lines == 0) return std::nullopt;
    return static_cast<double>(mode.dotClock) / (mode.hTotal * lines);
}

// The size is given apart from the mode, since a rotated or scaled display shows another area than its mode's.
DisplayMode describeMode(const XRRModeInfo& mode, unsigned pixelWidth, unsigned pixelHeight) {
    const unsigned scale = isVirtualMode(mode) && std::string_view(mode.name).ends_with(hiDPISuffix) ? 2 : 1;
    return {.id = static_cast<std::uint32_t>(mode.id),
            .width = static_cast<int>(pixelWidth / scale),
            .height = static_cast<int>(pixelHeight / scale),
            .pixelWidth = static_cast<int>(pixelWidth),
            .pixelHeight = static_cast<int>(pixelHeight),
            .refreshRate = refreshRate(mode)};
}

std::optional<DisplayInfo> readDisplay(const XConnection& connection, const RandrResources& resources, RROutput id) {
    const auto output = resources.output(id);
    const auto crtc = output && output->crtc ? resources.crtc(output->crtc) : nullptr;
    const XRRModeInfo* mode = crtc ? resources.mode(crtc->mode) : nullptr;
    if (!mode) return std::nullopt;

    const MonitorIdentity identity = readIdentity(connection, id);
    return DisplayInfo{.id = static_cast<DisplayID>(id),
                       .name = identity.name.empty() ? output->name : identity.name,
                       .connector = output->name,
                       .bounds = {static_cast<double>(crtc->x), static_cast<double>(crtc->y),
                                  static_cast<double>(crtc->width), static_cast<double>(crtc->height)},
                       .mode = describeMode(*mode, crtc->width, crtc->height),
                       .vendor = identity.vendor,
                       .model = identity.model,
                       .serial = identity.serial};
}

// X has no mirror relation: displays mirror each other by showing the same place. The first listed leads.
void findMirrors(std::vector<DisplayInfo>& displays) {
    for (DisplayInfo& display : displays) {
        const DisplayInfo& leader = *std::ranges::find(displays, display.bounds.origin(),
                                                       [](const DisplayInfo& other) { return other.bounds.origin(); });
        if (leader.id != display.id) display.mirrors = leader.id;
    }
}

}  // namespace

std::optional<RandrResources> RandrResources::read(const XConnection& connection) {
    Display* display = connection.display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (connection.lost() || !XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || std::pair(major, minor) < std::pair(1, 3)) {
        return std::nullopt;
    }
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, connection.root());
    if (!resources) return std::nullopt;
    return RandrResources(display, resources);
}

std::span<const RROutput> RandrResources::outputs() const {
    return {resources_->outputs, static_cast<std::size_t>(resources_->noutput)};
}

std::span<const RRCrtc> RandrResources::crtcs() const {
    return {resources_->crtcs, static_cast<std::size_t>(resources_->ncrtc)};
}

std::span<const XRRModeInfo> RandrResources::modes() const {
    return {resources_->modes, static_cast<std::size_t>(resources_->nmode)};
}

RandrResources::OutputInfo RandrResources::output(RROutput id) const {
    return OutputInfo(XRRGetOutputInfo(display_, get(), id));
}

RandrResources::CrtcInfo RandrResources::crtc(RRCrtc id) const {
    return CrtcInfo(XRRGetCrtcInfo(display_, get(), id));
}

const XRRModeInfo* RandrResources::mode(RRMode id) const {
    const auto all = modes();
    const auto found = std::ranges::find(all, id, &XRRModeInfo::id);
    return found == all.end() ? nullptr : &*found;
}

std::vector<DisplayInfo> readDisplays(const XConnection& connection) {
    const auto resources = RandrResources::read(connection);
    if (!resources) return {};

    std::vector<DisplayInfo> displays;
    for (RROutput output : resources->outputs()) {
        if (auto display = readDisplay(connection, *resources, output)) displays.push_back(std::move(*display));
    }
    const RROutput primary = XRRGetOutputPrimary(connection.display(), connection.root());
    std::ranges::stable_partition(displays, [&](const DisplayInfo& display) { return display.id == primary; });
    findMirrors(displays);
    return displays;
}

std::optional<std::vector<DisplayMode>> readDisplayModes(const XConnection& connection, DisplayID display) {
    const auto resources = RandrResources::read(connection);
    const auto output = resources ? resources->output(display) : nullptr;
    if (!output || !output->crtc) return std::nullopt;

    // A driver may list stock modes on a virtual monitor's output. The monitor's own come first.
    std::vector<DisplayMode> modes;
    for (const bool own : {true, false}) {
        for (RRMode id : std::span(output->modes, static_cast<std::size_t>(output->nmode))) {
            const XRRModeInfo* mode = resources->mode(id);
            if (mode && isVirtualMode(*mode) == own) modes.push_back(describeMode(*mode, mode->width, mode->height));
        }
    }
    return modes;
}

void selectDisplayChanges(const XConnection& connection) {
    if (!RandrResources::read(connection)) return;
    XRRSelectInput(
        connection.display(), connection.root(),
        RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask | RROutputPropertyNotifyMask);
    XSync(connection.display(), False);
}

void markVirtualMonitor(const XConnection& connection, RROutput output, const MonitorIdentity& identity) {
    Bytes mark;
    appendUInt32(mark, identity.vendor);
    appendUInt32(mark, identity.model);
    appendUInt32(mark, identity.serial);
    append(mark, identity.name);
    XRRChangeOutputProperty(connection.display(), output, connection.atom(identityProperty), XA_INTEGER, 8,
                            PropModeReplace, mark.data(), static_cast<int>(mark.size()));
}

void unmarkVirtualMonitor(const XConnection& connection, RROutput output) {
    XRRDeleteOutputProperty(connection.display(), output, connection.atom(identityProperty));
}

bool hasEdid(const XConnection& connection, RROutput output) {
    return !readOutputProperty(connection, output, RR_PROPERTY_RANDR_EDID).empty();
}

std::string virtualModeName(int pixelWidth, int pixelHeight, double refreshRate, bool hiDPI) {
    return fmt::format("{}{}x{}-{:g}{}", virtualModePrefix, pixelWidth, pixelHeight, refreshRate,
                       hiDPI ? hiDPISuffix : "");
}

bool isVirtualMode(const XRRModeInfo& mode) {
    return std::string_view(mode.name).starts_with(virtualModePrefix);
}

}  // namespace wendrel::platform
