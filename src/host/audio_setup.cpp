#include "host/audio_setup.h"

#include "platform/audio_driver_installer.h"

namespace wendrel::host {
namespace {

using wire::L;

constexpr int deviceChecks = 15;
constexpr Seconds deviceCheckInterval = 100ms;

audio::RestoreTool restoreTool(const char* name) {
    return {programFolder() / name, platform::Bundle::identifier};
}

}  // namespace

AudioSetup::AudioSetup(const HostContext& context)
    : context_(context),
      route_(*context.desktop.audio, context.defaults, restoreTool(audio::SessionAudioRoute::toolName)),
      microphone_(context.queue, *context.desktop.audio, context.defaults,
                  restoreTool(audio::SessionMicrophone::toolName)) {
    route_.recoverAbandonedRoute();
    microphone_.onDemand = [this](bool demanded) {
        context_.state.microphoneDemanded = demanded;
        notify(onMicrophoneDemand, demanded);
    };
    microphone_.onError = [this](const std::string& message) {
        context_.state.status = L("마이크 출력: ", "Microphone output: ", "マイク出力: ", "麦克风输出：") + message;
    };
}

void AudioSetup::refreshAudioRoute() {
    context_.state.microphoneInstalled = microphone_.installed();
    context_.state.audioRouteInstalled = route_.installed();
    context_.state.audioRouteActive = route_.active();
}

void AudioSetup::installAudioDriver() {
    try {
        if (context_.desktop.audioDriverInstaller->install()) return;
        context_.state.audioRouteError = L("오디오 설치 파일을 찾지 못했습니다.", "Could not find the audio installer.",
                                           "オーディオインストーラーが見つかりません。", "找不到音频安装程序。");
    } catch (const Error& error) {
        context_.state.audioRouteError = error.what();
    }
}

void AudioSetup::beginRoute() {
    context_.state.audioRouteError = std::nullopt;
    reassertRoute();
}

void AudioSetup::reassertRoute() {
    try {
        if (context_.state.exclusiveAudio() && !context_.state.audioRouteError()) route_.begin();
    } catch (const Error& error) {
        context_.state.audioRouteError = error.what();
    }
    refreshAudioRoute();
}

void AudioSetup::restoreAudioRoute() {
    if (!route_.restore(true)) {
        context_.state.audioRouteError = L("원래 오디오 출력을 복원하지 못했습니다. macOS 소리 설정을 확인하세요.",
                                           "Could not restore the previous audio output. Check macOS Sound settings.",
                                           "以前の音声出力を復元できません。macOSのサウンド設定を確認してください。",
                                           "无法恢复之前的音频输出，请检查 macOS 声音设置。");
    }
    refreshAudioRoute();
}

Task<> AudioSetup::restoreAudioRouteAfterDisplay() {
    for (int check = 0; check < deviceChecks && !route_.previousDevicesAvailable(); ++check) {
        co_await sleepFor(deviceCheckInterval);
    }
    restoreAudioRoute();
}

void AudioSetup::restoreAudioRouteIfPossible() {
    route_.restore(false);
    refreshAudioRoute();
}

void AudioSetup::updateMicrophone(bool allowed) {
    if (std::exchange(microphoneSessionEnabled_, allowed) == allowed) return;
    if (!allowed) {
        microphone_.stop();
        context_.state.microphoneDemanded = false;
        return;
    }
    try {
        microphone_.start();
    } catch (const Error& error) {
        microphoneSessionEnabled_ = false;
        context_.state.sessionControlError = error.what();
    }
}

void AudioSetup::receiveMicrophone(ByteView packet) {
    if (microphoneSessionEnabled_) microphone_.receive(packet);
}

}  // namespace wendrel::host
