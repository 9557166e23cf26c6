/*
 * Connects the host's published state to the user defaults. The constructor first copies stored
 * values into the state and then subscribes to it, so later changes flow the other way. Some
 * switches are written one by one through storeChanges, while the rest share saveSettings, which
 * writes them as a group. The device ID and the setup mark bypass the published state and go
 * straight to the defaults.
 */
#include "host/settings.h"

namespace wendrel::host {
namespace {

namespace key {
// These texts are the stored form. Changing one makes values saved under the old text unreachable.
constexpr const char* directConnections = "wendrel.directConnections";
constexpr const char* launchHidden = "wendrel.launchHidden";
constexpr const char* exclusiveAudio = "wendrel.exclusiveAudio";
constexpr const char* hidePhysicalDisplays = "wendrel.hidePhysicalDisplayOutput";
constexpr const char* captureWindowShadows = "wendrel.captureWindowShadows";
constexpr const char* automaticVirtual = "wendrel.automaticVirtual";
constexpr const char* mirrorHardware = "wendrel.mirrorHardware";
constexpr const char* maxWidth = "wendrel.maxWidth";
constexpr const char* fps = "wendrel.fps";
constexpr const char* videoCodec = "wendrel.videoCodec";
constexpr const char* setupCompleted = "wendrel.setupCompleted";
constexpr const char* deviceID = "wendrel.deviceID";
}  // namespace key

// Stores a fresh ID before returning it, so that the next launch finds the same one.
Uuid storedDeviceID(platform::UserDefaults& defaults) {
    if (const auto stored = defaults.get<Uuid>(key::deviceID)) return *stored;
    const Uuid fresh = Uuid::random();
    defaults.set(key::deviceID, fresh);
    return fresh;
}

}  // namespace

Settings::Settings(const HostContext& context) : context_(context), deviceID_(storedDeviceID(context.defaults)) {
    HostState& state = context_.state;
    const platform::UserDefaults& defaults = context_.defaults;
    state.directConnectionsEnabled = defaults.flag(key::directConnections);
    state.launchHidden = defaults.flag(key::launchHidden);
    state.hidePhysicalDisplays = defaults.flag(key::hidePhysicalDisplays);
    state.captureWindowShadows = defaults.get<bool>(key::captureWindowShadows).value_or(false);
    // Read as an optional, so that an absent key gives true while a stored false remains false.
    state.exclusiveAudio = defaults.get<bool>(key::exclusiveAudio).value_or(true);
    state.automaticVirtual = defaults.get<bool>(key::automaticVirtual).value_or(true);
    state.mirrorHardware = defaults.get<bool>(key::mirrorHardware).value_or(true);
    state.maxWidth = defaults.get<int>(key::maxWidth).value_or(3200);
    state.fps = defaults.get<int>(key::fps).value_or(60);

    // Subscribing only after the loads keeps the assignments above from being written back through
    // these callbacks.
    storeChanges(state.directConnectionsEnabled, key::directConnections);
    storeChanges(state.launchHidden, key::launchHidden);
    storeChanges(state.hidePhysicalDisplays, key::hidePhysicalDisplays);
    storeChanges(state.captureWindowShadows, key::captureWindowShadows);
    // Subscribes once per value, but a change to any of them writes the whole group: a new fps
    // also rewrites maxWidth.
    const auto saveTogether = [this](const auto&... values) {
        (subscriptions_.push_back(values.subscribe([this](const auto&) { saveSettings(); })), ...);
    };
    saveTogether(state.maxWidth, state.fps, state.exclusiveAudio, state.videoPreference, state.automaticVirtual,
                 state.mirrorHardware);
}

bool Settings::setupCompleted() const {
    return context_.defaults.flag(key::setupCompleted);
}

void Settings::noteSetupCompleted() {
    context_.defaults.set(key::setupCompleted, true);
}

// The callback keeps the bare pointer, so key has to outlive the subscription, as the literals
// above do. It also holds this.
void Settings::storeChanges(const Published<bool>& value, const char* key) {
    subscriptions_.push_back(value.subscribe([this, key](bool now) { context_.defaults.set(key, now); }));
}

// Reads the state instead of the value handed to the callback, and so relies on the state already
// being updated when subscribers run.
void Settings::saveSettings() {
    const HostState& state = context_.state;
    platform::UserDefaults& defaults = context_.defaults;
    defaults.set(key::maxWidth, state.maxWidth());
    defaults.set(key::fps, state.fps());
    defaults.set(key::exclusiveAudio, state.exclusiveAudio());
    defaults.set(key::videoCodec, state.videoPreference());
    defaults.set(key::automaticVirtual, state.automaticVirtual());
    defaults.set(key::mirrorHardware, state.mirrorHardware());
}

}  // namespace wendrel::host
