/*
 * Publishes the displays that can be shared and runs one virtual monitor, made either by hand or
 * to fit a client's screen. For a client, the monitor is created, polled until the system reports
 * it, put into a mode that is read back, and then selected. Ending it saves the mode while the
 * monitor still exists, removes it and returns to the earlier selection. Both kinds use the same
 * `virtualDisplay_`, and `automatic_` marks the one that belongs to a session.
 */
#include "host/display_setup.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace wendrel::host {
namespace {

using wire::L;
namespace RememberedDisplayStore = wire::RememberedDisplayStore;

constexpr const char* errorDomain = "WendrelDisplay";
// Thirty tries 100 ms apart give the system about three seconds, both to bring up a monitor and to
// settle in a mode.
constexpr int attempts = 30;
constexpr Seconds attemptInterval = 100ms;
constexpr Seconds settlingTime = 350ms;
constexpr double rateTolerance = 0.5;  // Hz

constexpr int manualWidth = 1366;
constexpr int manualHeight = 1024;
constexpr Seconds manualSelectionDelay = 1s;

bool hasPixelsOf(const platform::DisplayMode& actual, const wire::DisplayModeSnapshot& wanted) {
    return actual.pixelWidth == wanted.pixelsWide && actual.pixelHeight == wanted.pixelsHigh;
}

}  // namespace

DisplaySetup::DisplaySetup(const HostContext& context)
    : context_(context), virtualDisplay_(*context.desktop.displays, *context.desktop.displayConfigurator) {}

void DisplaySetup::refresh() {
    HostState& state = context_.state;
    std::vector<DisplayChoice> choices;
    for (const platform::DisplayInfo& display : context_.desktop.displays->online()) {
        // A mirror shows nothing of its own.
        if (display.mirrors != 0) continue;
        choices.push_back(
            {display.id, fmt::format("{} · {}×{}", display.name, display.mode.pixelWidth, display.mode.pixelHeight)});
    }
    const auto listed = [&](platform::DisplayID id) { return std::ranges::count(choices, id, &DisplayChoice::id) > 0; };
    // The loop above misses the session's monitor if it is not online yet or is itself mirroring.
    // It is added by hand, or the check below would move the selection to the main display in
    // mid-session.
    if (const auto monitor = virtualDisplay_.displayID(); automatic_ && monitor != 0 && !listed(monitor)) {
        choices.push_back({monitor, "Wendrel Retina"});
    }
    state.displays = choices;
    if (!listed(state.selectedDisplay())) state.selectedDisplay = context_.desktop.displays->mainDisplay();
}

void DisplaySetup::toggleVirtual() {
    HostState& state = context_.state;
    if (state.connected() || state.busy() || state.restoringDisplay()) return;
    if (state.virtualActive()) {
        removeVirtualDisplay();
        return notify(onRearranged);
    }

    try {
        virtualDisplay_.usesHiDPI = true;
        virtualDisplay_.createWithWidth(manualWidth, manualHeight);
    } catch (const Error& error) {
        state.status = error.what();
        return;
    }
    state.virtualActive = true;
    selectManualMonitor_ = context_.queue->after(manualSelectionDelay, [this, &state] {
        // A session that began meanwhile keeps the display that it is showing.
        if (state.connected()) return;
        // The list comes first: a refresh that did not find the monitor yet would replace a
        // selection made before it.
        notify(onRearranged);
        state.selectedDisplay = virtualDisplay_.displayID();
        state.status = L("가상 Retina 디스플레이를 생성했습니다.", "Created a virtual Retina display.",
                         "仮想Retinaディスプレイを作成しました。", "已创建虚拟 Retina 显示器。");
    });
}

// Stops the pending selection first, so that it cannot pick a monitor that is gone. `automatic_`
// stays, because `createMonitor` also calls this while preparing a session's monitor.
void DisplaySetup::removeVirtualDisplay() {
    selectManualMonitor_.reset();
    virtualDisplay_.destroy();
    context_.state.virtualActive = false;
}

wire::ClientDisplayProfile DisplaySetup::adoptProfile(wire::ClientDisplayProfile profile, const Uuid& clientID) {
    if (!profile.valid()) return profile;
    // Must be computed before the next line overwrites the identifier that it is made from.
    const std::string legacyKey = RememberedDisplayStore::key(profile.id, profile.pixelWidth, profile.pixelHeight);
    profile.id = clientID.text();
    const std::string key = RememberedDisplayStore::key(profile.id, profile.pixelWidth, profile.pixelHeight);
    // A mode already stored under the new key wins, so the old entry is copied at most until the
    // client has one of its own.
    if (const auto mode = RememberedDisplayStore::mode(context_.defaults, legacyKey);
        mode && !context_.defaults.contains(key)) {
        RememberedDisplayStore::save(*mode, context_.defaults, key);
    }
    return profile;
}

Task<> DisplaySetup::prepareAutomaticDisplay(wire::ClientDisplayProfile profile, bool mirror) {
    if (!profile.valid()) {
        throw Error(errorDomain, 1,
                    L("클라이언트 화면 정보가 올바르지 않습니다.", "Invalid client display information.",
                      "クライアントのディスプレイ情報が無効です。", "客户端显示器信息无效。"));
    }
    const std::string key = RememberedDisplayStore::key(profile.id, profile.pixelWidth, profile.pixelHeight);
    // Recorded before the monitor is touched, so that `endAutomaticDisplay` has the old selection
    // to return to after a failure.
    automatic_ = Automatic{key, context_.state.selectedDisplay()};

    const wire::DisplayModeSnapshot initial = profile.initialVirtualMode();
    wire::DisplayModeSnapshot mode = RememberedDisplayStore::mode(context_.defaults, key).value_or(initial);
    // A remembered mode without a rate takes the initial one. If nothing else differs it then
    // equals `initial`, and the check for offered modes is skipped.
    mode.refreshRate = mode.refreshRate ? mode.refreshRate : initial.refreshRate;
    co_await createMonitor(profile, mode);
    // Insisting on a remembered mode that is no longer offered would keep this client out for good.
    if (mode != initial && !offers(mode)) {
        // The monitor is made again, not just switched, because its density and size follow from
        // the mode.
        mode = initial;
        co_await createMonitor(profile, mode);
    }
    co_await selectMode(mode, mode.refreshRate.value_or(60));
    context_.state.selectedDisplay = virtualDisplay_.displayID();

    co_await sleepFor(settlingTime);
    if (mirror && !virtualDisplay_.mirrorHardware()) throw Error(errorDomain, 2);
    notify(onRearranged);
}

Task<> DisplaySetup::createMonitor(wire::ClientDisplayProfile profile, wire::DisplayModeSnapshot mode) {
    removeVirtualDisplay();
    virtualDisplay_.usesHiDPI = mode.width < mode.pixelsWide || mode.height < mode.pixelsHigh;
    virtualDisplay_.refreshRate = profile.refreshRate.value_or(60);
    // A client screen of 2732×2048 pixels gives 1366×1024 at double density, and the full numbers
    // otherwise.
    const int density = virtualDisplay_.usesHiDPI ? 2 : 1;
    virtualDisplay_.createWithWidth(profile.pixelWidth / density, profile.pixelHeight / density);
    context_.state.virtualActive = true;
    // Running out of attempts is no error here. With still no monitor, `selectMode` is what
    // throws.
    for (int attempt = 0; attempt < attempts && !currentMode(); ++attempt) co_await sleepFor(attemptInterval);
}

Task<> DisplaySetup::selectMode(wire::DisplayModeSnapshot mode, double rate) {
    Error lastError(errorDomain, 2);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            virtualDisplay_.selectWidth(mode.width, mode.height, mode.pixelsWide, mode.pixelsHigh, rate);
            const std::optional<platform::DisplayMode> now = currentMode();
            // Success is what the system reports, not that the call returned. A rate of 59.94
            // passes for 60; a missing one counts as 0 and does not.
            if (now && hasPixelsOf(*now, mode) && std::abs(now->refreshRate.value_or(0) - rate) < rateTolerance)
                co_return;
        } catch (const Error& error) {
            lastError = error;
        }
        // Stands outside the handler because C++ allows no `co_await` inside one.
        co_await sleepFor(attemptInterval);
    }
    throw Error(lastError);
}

std::optional<platform::DisplayMode> DisplaySetup::currentMode() const {
    const std::optional<platform::DisplayInfo> monitor = context_.desktop.displays->find(virtualDisplay_.displayID());
    return monitor ? std::optional(monitor->mode) : std::nullopt;
}

// Stricter than the test in `selectMode`: the size in points must match too. Rates missing on both
// sides count as equal.
bool DisplaySetup::offers(const wire::DisplayModeSnapshot& mode) const {
    const auto modes = context_.desktop.displays->modes(virtualDisplay_.displayID());
    return modes && std::ranges::any_of(*modes, [&](const platform::DisplayMode& offered) {
               return offered.width == mode.width && offered.height == mode.height && hasPixelsOf(offered, mode) &&
                      std::abs(offered.refreshRate.value_or(0) - mode.refreshRate.value_or(0)) < rateTolerance;
           });
}

void DisplaySetup::startRememberingMode() {
    if (automatic_) automatic_->canSaveMode = true;
}

void DisplaySetup::rememberAutomaticDisplay() {
    if (!automatic_ || !automatic_->canSaveMode) return;
    if (const auto mode = currentMode()) {
        RememberedDisplayStore::save(
            {mode->width, mode->height, mode->pixelWidth, mode->pixelHeight, mode->refreshRate}, context_.defaults,
            automatic_->profileKey);
    }
}

// Does nothing the second time. The mode has to be read before the monitor goes, and `automatic_`
// cleared before the notice, so that a refresh no longer treats the monitor as a session's.
void DisplaySetup::endAutomaticDisplay() {
    if (!automatic_) return;
    const platform::DisplayID before = automatic_->selectedBefore;
    rememberAutomaticDisplay();
    removeVirtualDisplay();
    automatic_.reset();
    platform::Displays& displays = *context_.desktop.displays;
    // The earlier display may be gone, for instance a monitor made by hand that the session's one
    // replaced.
    context_.state.selectedDisplay = displays.find(before) ? before : displays.mainDisplay();
    notify(onRearranged);
}

}  // namespace wendrel::host
