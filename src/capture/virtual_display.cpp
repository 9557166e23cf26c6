/*
 * Describes a virtual monitor, has the configurator create it, and then applies mode and mirroring
 * changes to the displays around it. Creating starts by destroying the former monitor, and
 * destroying first undoes the mirroring, while the monitor that the displays mirror still exists.
 * The saved list of physical displays doubles as the record that mirroring is on: mirrorHardware
 * fills it and restoreHardware empties it. Configuration codes other than 0 become errors, except
 * during a restore.
 */
#include "capture/virtual_display.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/error.h"

namespace wendrel::capture {
namespace {

using platform::DisplayChange;
using platform::DisplayInfo;
using Description = platform::VirtualMonitorDescription;
using Failure = platform::DisplayConfigurator::Failure;

constexpr int longestPixelSide = 8'192;
constexpr int smallestWidth = 640;
constexpr int smallestHeight = 480;
constexpr double widthMillimeters = 286;
constexpr double usualRate = 60;
constexpr double rateTolerance = 0.5;
constexpr double lowerRates[] = {120, 60, 30};
constexpr double sizeFactors[] = {1.0, 0.75, 0.85, 1.15, 1.3, 1.5, 2.0};

constexpr Description::Chromaticities sRGB{{0.64, 0.33}, {0.3, 0.6}, {0.15, 0.06}, {0.3127, 0.329}};
constexpr Description::Chromaticities displayP3{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329}};

constexpr int noModeList = 1'000;
constexpr int noMatchingMode = 1'001;

void report(int code) {
    if (code != 0) throw Error("WendrelDisplayConfiguration", code, "디스플레이 구성을 적용하지 못했습니다.");
}

Error creationError(const std::string& text) {
    return {"WendrelVirtualDisplay", 1, text.empty() ? "가상 디스플레이 오류" : text};
}

std::string describe(Failure failure) {
    switch (failure) {
    case Failure::unavailable: return "이 macOS에서는 가상 디스플레이 기능을 사용할 수 없습니다.";
    case Failure::createFailed: return "가상 디스플레이 생성에 실패했습니다.";
    case Failure::settingsFailed: return "가상 디스플레이 해상도를 설정하지 못했습니다.";
    }
    return {};
}

// The preferred rate comes first and only lower ones follow: 100 gives 100, 60, 30, while an unset
// 0 falls back to 60 and gives 60, 30.
std::vector<double> offeredRates(double preferred) {
    std::vector<double> rates{preferred >= 30 && preferred <= 240 ? preferred : usualRate};
    for (double rate : lowerRates) {
        if (rate < rates.front()) rates.push_back(rate);
    }
    return rates;
}

std::vector<Description::Mode> offeredModes(int width, int height, double preferredRate) {
    std::vector<Description::Mode> modes;
    const auto offer = [&, rates = offeredRates(preferredRate)](int modeWidth, int modeHeight) {
        for (double rate : rates) modes.push_back({modeWidth, modeHeight, rate});
    };
    // The base size is offered first and without the size check below.
    offer(width, height);
    for (double factor : sizeFactors) {
        // Clearing the lowest bit rounds down to an even number: 0.75 of 900 is 675, which becomes
        // 674. The lower bound is the smaller of the base side and the minimum, so 0.75 of a width
        // of 800 gives 640, not 600.
        const int scaledWidth = std::max(std::min(width, smallestWidth), static_cast<int>(factor * width) & ~1);
        const int scaledHeight = std::max(std::min(height, smallestHeight), static_cast<int>(factor * height) & ~1);
        // The check counts two pixels per point. From a width of 2560, factor 1.5 needs 7680
        // pixels and fits, but 2.0 needs 10240 and is left out.
        const bool fits = 2 * scaledWidth <= longestPixelSide && 2 * scaledHeight <= longestPixelSide;
        if (fits && (scaledWidth != width || scaledHeight != height)) offer(scaledWidth, scaledHeight);
    }
    return modes;
}

}  // namespace

void WNVirtualDisplay::createWithWidth(int width, int height) {
    // If creation then fails, no monitor is left, not the former one.
    destroy();
    platform::DisplayConfigurator::Creation creation;
    try {
        creation = configurator_.createMonitor(describeMonitor(width, height));
    } catch (const std::exception& error) {
        throw creationError(error.what());
    }
    if (!creation.monitor) throw creationError(describe(creation.failure));
    monitor_ = std::move(creation.monitor);
}

// The pixel maximum is four times the base because the largest factor, 2.0, is doubled again for
// HiDPI. The physical width is fixed and the height follows the shape: 1440x900 gives 286 by
// 178.75 mm. The serial differs between the two colour settings.
Description WNVirtualDisplay::describeMonitor(int width, int height) const {
    return {.name = "Wendrel Retina",
            .maxPixelsWide = std::min(4 * width, longestPixelSide),
            .maxPixelsHigh = std::min(4 * height, longestPixelSide),
            .widthMillimeters = widthMillimeters,
            .heightMillimeters = widthMillimeters * height / width,
            .chromaticities = wideColor ? displayP3 : sRGB,
            .vendor = platform::virtualDisplayVendor,
            .product = 1,
            .serial = wideColor ? 2U : 1U,
            .hiDPI = usesHiDPI,
            .modes = offeredModes(width, height, refreshRate)};
}

void WNVirtualDisplay::selectWidth(int width, int height, int pixelWidth, int pixelHeight, std::optional<double> rate) {
    const auto modes = displays_.modes(displayID());
    if (!modes) return report(noModeList);

    const double wantedRate = rate.value_or(refreshRate > 0 ? refreshRate : usualRate);
    // The first match in list order wins. Its size in points may be the requested one or equal its
    // pixels, which is an unscaled mode. The tolerance lets 59.94 Hz pass for 60, and a mode
    // without a rate counts as 0 Hz.
    const auto match = std::ranges::find_if(*modes, [&](const platform::DisplayMode& mode) {
        const std::pair points(mode.width, mode.height);
        const std::pair pixels(pixelWidth, pixelHeight);
        return std::abs(mode.refreshRate.value_or(0) - wantedRate) < rateTolerance &&
               std::pair(mode.pixelWidth, mode.pixelHeight) == pixels &&
               (points == std::pair(width, height) || points == pixels);
    });
    report(match == modes->end() ? noMatchingMode : configurator_.apply({{.display = displayID(), .mode = *match}}));
}

bool WNVirtualDisplay::mirrorHardware() {
    // A second run would save the mirrored arrangement over the original one.
    if (!monitor_ || originals_) return false;

    std::vector<DisplayInfo> physical = displays_.online();
    std::erase_if(physical, [this](const DisplayInfo& display) {
        return display.id == displayID() || display.vendor == platform::virtualDisplayVendor;
    });
    // On macOS the display at the origin is the main one.
    std::vector<DisplayChange> changes{{.display = displayID(), .origin = platform::Point{0, 0}}};
    for (const DisplayInfo& display : physical) changes.push_back({.display = display.id, .mirrors = displayID()});
    report(configurator_.apply(changes));
    // Saved only after the change went through: if report throws, the object still counts as not
    // mirroring.
    originals_ = std::move(physical);
    return true;
}

void WNVirtualDisplay::restoreHardware() {
    if (!originals_) return;
    // Emptying the member first means that a saved arrangement is put back at most once.
    std::vector<DisplayInfo> originals = *std::exchange(originals_, std::nullopt);
    const auto isOnline = [online = displays_.online()](platform::DisplayID id) {
        return std::ranges::count(online, id, &DisplayInfo::id) > 0;
    };
    // Displays unplugged since the mirroring began are left out of the change.
    std::erase_if(originals, [&](const DisplayInfo& display) { return !isOnline(display.id); });

    // A display can mirror another again only once that one is back in its own place.
    std::vector<DisplayChange> changes;
    changes.reserve(originals.size());
    for (const DisplayInfo& display : originals) {
        changes.push_back(
            {.display = display.id, .mirrors = 0, .mode = display.mode, .origin = display.bounds.origin()});
    }
    for (const DisplayInfo& display : originals) {
        if (isOnline(display.mirrors)) changes.push_back({.display = display.id, .mirrors = display.mirrors});
    }
    // The result is dropped because the destructor comes through here, and an exception leaving it
    // would end the program.
    configurator_.apply(changes);
}

void WNVirtualDisplay::destroy() {
    restoreHardware();
    monitor_.reset();
}

}  // namespace wendrel::capture
