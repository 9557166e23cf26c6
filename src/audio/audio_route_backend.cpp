#include "audio/audio_route_backend.h"

#include <algorithm>

#include "base/error.h"
#include "platform/virtual_audio.h"
#include "wire/language.h"

namespace wendrel::audio {

using platform::AudioDevice;
using platform::AudioStatus;

std::string_view AudioRouteBackend::virtualDevice(DefaultDevice role) {
    return role == DefaultDevice::input ? platform::virtualMicrophone::uid : platform::virtualOutput::uid;
}

bool AudioRouteBackend::exists(std::string_view uid) const {
    return std::ranges::count(system_.devices(), uid, &AudioDevice::uid) > 0;
}

std::optional<std::string> AudioRouteBackend::current(DefaultDevice role) const {
    const auto uid = system_.defaultDevice(role);
    return uid == "" ? std::nullopt : uid;
}

void AudioRouteBackend::set(DefaultDevice role, std::string_view uid) const {
    const AudioStatus status = system_.setDefaultDevice(role, uid);
    if (status == AudioStatus::ok && current(role) == uid) return;
    throw Error(audioErrorDomain, static_cast<int>(status),
                wire::L("오디오 출력 장치를 변경하지 못했습니다.", "Could not switch the audio output device.",
                        "音声出力機器を切り替えられません。", "无法切换音频输出设备。"));
}

std::optional<std::string> AudioRouteBackend::fallback(DefaultDevice role, Fallback rule) const {
    if (rule == Fallback::none) return std::nullopt;
    const auto kind = role == DefaultDevice::input ? AudioDevice::Kind::input : AudioDevice::Kind::output;
    std::optional<std::string> first;
    for (const AudioDevice& device : system_.devices()) {
        if (device.kind != kind || device.uid == virtualDevice(role)) continue;
        if (device.builtIn || rule == Fallback::firstDevice) return device.uid;
        if (!first) first = device.uid;
    }
    return first;
}

bool AudioRouteBackend::restore(DefaultDevice role, const std::optional<std::string>& uid, Fallback rule) const {
    const auto now = system_.defaultDevice(role);
    if (!now) return false;
    if (*now != virtualDevice(role)) return true;

    const auto target = uid && *uid != virtualDevice(role) && exists(*uid) ? uid : fallback(role, rule);
    if (!target) return false;
    try {
        set(role, *target);
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace wendrel::audio
