#include "wire/display.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/user_defaults.h"

namespace wendrel::wire {
namespace {

constexpr int largestSide = 8192;
constexpr int lowestRate = 30;
constexpr int highestRate = 240;
constexpr std::string_view keyPrefix = "wendrel.display.";
constexpr std::string_view keySuffix = ".retina2";

// False for NaN as well.
bool within(double value, double lowest, double highest) {
    return value >= lowest && value <= highest;
}

bool isUsableRate(const std::optional<double>& rate) {
    return rate && within(*rate, lowestRate, highestRate);
}

struct StoredSize {
    int width = 0, height = 0, pixelsWide = 0, pixelsHigh = 0;
    WENDREL_FIELDS(width, height, pixelsWide, pixelsHigh)
};

struct StoredMode : DisplayModeSnapshot {
    Date savedAt;
    WENDREL_FIELDS(width, height, pixelsWide, pixelsHigh, refreshRate, savedAt)
};

}  // namespace

ScreenStreamSize ScreenStreamSize::capture(int sourceWidth, int sourceHeight, int maximumWidth,
                                           const std::optional<ScreenStreamSize>& displayLimit) {
    if (sourceWidth <= 0 || sourceHeight <= 0) return {2, 2};
    const double width = sourceWidth;
    const double height = sourceHeight;
    double scale = std::min(maximumWidth / width, 1.0);
    if (displayLimit && within(displayLimit->width, 480, largestSide) &&
        within(displayLimit->height, 480, largestSide)) {
        scale = std::min({scale, displayLimit->width / width, displayLimit->height / height});
    }
    const auto even = [scale](double side) { return static_cast<int>(std::max(side * scale, 2.0)) / 2 * 2; };
    return {even(width), even(height)};
}

bool DisplayModeSnapshot::valid() const {
    const auto fits = [](int side) { return within(side, 1, largestSide); };
    return fits(width) && fits(height) && fits(pixelsWide) && fits(pixelsHigh) &&
           (!refreshRate || isUsableRate(refreshRate));
}

bool ClientDisplayProfile::valid() const {
    return !id.empty() && firstCharacters(id, 128).size() == id.size() && within(pixelWidth, 640, largestSide) &&
           within(pixelHeight, 480, largestSide) && within(scale, 1, 3) && (!refreshRate || isUsableRate(refreshRate));
}

int ClientDisplayProfile::nativeFrameRate() const {
    return isUsableRate(refreshRate) ? static_cast<int>(std::lround(refreshRate.value_or(60))) : 60;
}

DisplayModeSnapshot ClientDisplayProfile::initialVirtualMode() const {
    // A monitor has a whole number of points, so an odd pixel at twice the density cannot be shown.
    const int density = scale > 1 ? 2 : 1;
    const int width = pixelWidth / density;
    const int height = pixelHeight / density;
    return {width, height, width * density, height * density, refreshRate.value_or(60)};
}

int DisplayFrameRate::target(std::optional<int> requested, int native, std::optional<double> selected) {
    int rate = std::clamp(native, lowestRate, highestRate);
    if (selected && isUsableRate(selected)) rate = std::min(rate, static_cast<int>(std::lround(*selected)));
    const int wish = requested.value_or(0);
    return wish == 30 || wish == 60 || wish == 120 ? std::min(rate, wish) : rate;
}

std::string RememberedDisplayStore::key(const std::string& id, int width, int height) {
    return fmt::format("{}{}.{}x{}{}", keyPrefix, id, width, height, keySuffix);
}

std::optional<DisplayModeSnapshot> RememberedDisplayStore::mode(const platform::UserDefaults& defaults,
                                                                const std::string& key) {
    auto snapshot = defaults.get<DisplayModeSnapshot>(key);
    // A refresh rate that is no number counts as absent.
    if (const auto size = snapshot ? std::nullopt : defaults.get<StoredSize>(key)) {
        snapshot = {size->width, size->height, size->pixelsWide, size->pixelsHigh};
    }
    return snapshot && snapshot->valid() ? snapshot : std::nullopt;
}

void RememberedDisplayStore::save(const DisplayModeSnapshot& snapshot, platform::UserDefaults& defaults,
                                  const std::string& key) {
    if (snapshot.valid() && mode(defaults, key) != snapshot) defaults.set(key, StoredMode{snapshot, systemDate()});
}

std::vector<RememberedMode> RememberedDisplayStore::modes(const platform::UserDefaults& defaults,
                                                          const std::string& id) {
    const std::string prefix = fmt::format("{}{}.", keyPrefix, id);
    std::vector<RememberedMode> modes;
    for (const std::string& stored : defaults.keys()) {
        if (!stored.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(stored).substr(prefix.size());
        const auto sides = split(rest.substr(0, rest.find('.')), 'x');
        const int width = parseInteger<int>(sides.front()).value_or(0);
        const int height = parseInteger<int>(sides.back()).value_or(0);
        if (stored != key(id, width, height)) continue;
        if (const auto snapshot = mode(defaults, stored)) modes.push_back({width, height, *snapshot});
    }
    return modes;
}

}  // namespace wendrel::wire
