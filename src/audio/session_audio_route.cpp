/*
 * Switches both default outputs to the virtual device and later back to the ones noted in the
 * lease. The old devices are read first, then stored, then given to the restore tool, and only
 * then is anything switched. A failure after the lease is taken runs the same restore as a normal
 * end. ownsLease_ tells a lease of this run from one that an earlier run left behind.
 */
#include "audio/session_audio_route.h"

#include <algorithm>

#include "base/error.h"
#include "wire/language.h"

namespace wendrel::audio {
namespace {

using wire::L;

struct Route {
    const char* key;
    DefaultDevice role;
};
// The keys are stored in the lease and must stay the same for a later run to read it. begin also
// looks them up by name.
constexpr Route routes[] = {{"output", DefaultDevice::output}, {"system", DefaultDevice::systemOutput}};

enum ErrorCode { notInstalled = 1, unreadable, noOtherDevice };

}  // namespace

SessionAudioRoute::SessionAudioRoute(platform::AudioSystem& system, platform::UserDefaults& defaults, RestoreTool tool)
    : backend_(system), lease_(defaults, leaseKey), tool_(std::move(tool)) {}

void SessionAudioRoute::begin() {
    // The lease already names the real devices. Reading the current ones again would find the
    // virtual device.
    if (ownsLease_) {
        if (!installed()) throw Error(audioErrorDomain, notInstalled);
        return switchToVirtualDevice();
    }
    if (!installed()) {
        throw Error(audioErrorDomain, notInstalled,
                    L("Wendrel Audio 설치가 필요합니다. Mac의 Wendrel 설정에서 설치하세요.",
                      "Install Wendrel Audio from Wendrel's Mac settings.",
                      "MacのWendrel設定からWendrel Audioをインストールしてください。",
                      "请在 Mac 的 Wendrel 设置中安装 Wendrel Audio。"));
    }

    RouteLease::Entries devices;
    // May throw, which is harmless here because nothing has been stored or switched yet.
    for (const auto& [key, role] : routes) devices[key] = deviceToRestore(role);
    const std::string owner = lease_.take(devices);
    ownsLease_ = true;
    try {
        tool_.start(devices["output"], devices["system"], owner);
        switchToVirtualDevice();
    } catch (const Error&) {
        restore(true);
        throw;
    }
}

std::string SessionAudioRoute::deviceToRestore(DefaultDevice role) const {
    auto uid = backend_.current(role);
    if (!uid) {
        throw Error(audioErrorDomain, unreadable,
                    L("현재 오디오 출력을 확인하지 못했습니다.", "Could not read the current audio output.",
                      "現在の音声出力を取得できません。", "无法读取当前音频输出。"));
    }
    // The virtual device can still be the default from earlier. Noting it would make the restore
    // lead back to it, so a fallback is noted instead.
    if (uid == deviceUID) uid = backend_.fallback(role, Fallback::builtInFirst);
    if (!uid) throw Error(audioErrorDomain, noOtherDevice);
    return *uid;
}

void SessionAudioRoute::switchToVirtualDevice() const {
    for (const Route& route : routes) backend_.set(route.role, deviceUID);
}

bool SessionAudioRoute::restore(bool allowFallback) {
    const auto devices = lease_.read();
    if (!devices) return true;

    bool restored = true;
    for (const auto& [key, role] : routes) {
        // A role that the lease does not name gets no substitute.
        const bool mayFallBack = allowFallback && devices->contains(key);
        // No short circuit: the second role is tried even when the first has failed.
        restored &= backend_.restore(role, lease_.entry(key), mayFallBack ? Fallback::builtInFirst : Fallback::none);
    }
    if (!restored) return false;
    // The lease goes before the tool is stopped, so a tool that checks in between finds no owner
    // and leaves the devices alone.
    lease_.remove();
    ownsLease_ = false;
    tool_.stop();
    return true;
}

bool SessionAudioRoute::previousDevicesAvailable() const {
    const auto devices = lease_.read();
    return !devices || std::ranges::all_of(routes, [&](const Route& route) {
        return devices->contains(route.key) && backend_.exists(devices->at(route.key));
    });
}

void SessionAudioRoute::recoverAbandonedRoute() {
    // While this run owns the lease, restoring would end its own session.
    if (!ownsLease_) restore(true);
}

}  // namespace wendrel::audio
