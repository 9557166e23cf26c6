/*
 * Makes the virtual microphone the default input and polls it for listeners while started. The
 * timer marks the started state, and packets pass only while it exists and the last poll found
 * demand. Each change of demand starts or stops the receiver and is then reported through
 * onDemand. Stopping undoes all of it and also serves as the cleanup for a failed start and for a
 * lease left by an earlier run.
 */
#include "audio/session_microphone.h"

#include "base/error.h"
#include "wire/language.h"

namespace wendrel::audio {
namespace {

namespace microphone = platform::virtualMicrophone;
using platform::AudioStatus;
using platform::AudioValue;
using wire::L;

constexpr const char* errorDomain = "Microphone";
constexpr const char* inputKey = "input";
// Stands in the lease for "no input known", since its entries are text and a missing entry would
// mean no lease.
constexpr const char* noInput = "none";

}  // namespace

SessionMicrophone::SessionMicrophone(QueuePtr mainQueue, platform::AudioSystem& system,
                                     platform::UserDefaults& defaults, RestoreTool tool, QueuePtr receiveQueue)
    : mainQueue_(std::move(mainQueue)),
      system_(system),
      backend_(system),
      lease_(defaults, leaseKey),
      tool_(std::move(tool)),
      receiver_(std::move(receiveQueue)) {
    // Nothing has started yet, so of the steps in stop only restoring the input and clearing the
    // flag have an effect.
    if (lease_.entry(inputKey)) stop();
}

void SessionMicrophone::start() {
    if (timer_) return;
    if (!installed()) {
        throw Error(errorDomain, 1,
                    L("Wendrel Microphone을 설치하세요.", "Install Wendrel Microphone.",
                      "Wendrel Microphoneをインストールしてください。", "请安装 Wendrel Microphone。"));
    }

    // Must be read before take, which overwrites the old lease that inputToRestore may need.
    const std::string input = inputToRestore().value_or(noInput);
    const std::string owner = lease_.take({{inputKey, input}});
    previous_ = input;
    try {
        // Without a usable tool the session still starts, but nothing puts the input back after a
        // crash. The input fills both device arguments, of which the microphone's restore reads
        // the first.
        if (tool_.isExecutable()) tool_.start(input, input, owner);
        if (const AudioStatus status = setSessionFlag(true); status != AudioStatus::ok) {
            throw Error(errorDomain, static_cast<int>(status));
        }
        backend_.set(DefaultDevice::input, uid);
    } catch (const Error&) {
        stop();
        throw;
    }
    timer_ = mainQueue_->every(pollInterval, [this] { poll(); });
    // Picks up an application that is recording already, without waiting for the first 150 ms to
    // pass.
    poll();
}

std::optional<std::string> SessionMicrophone::inputToRestore() const {
    auto current = backend_.current(DefaultDevice::input);
    if (current != uid) return current;
    // A lease that is still there names the input that we failed to put back last time.
    const auto leased = lease_.entry(inputKey);
    // With the virtual microphone as current input, a leased "mic-a" is returned as it is, while
    // "none" or no lease leads to the first other device.
    return leased && leased != noInput ? leased : backend_.fallback(DefaultDevice::input, Fallback::firstDevice);
}

void SessionMicrophone::stop() {
    // Goes first, so that receive drops packets from here on.
    timer_.reset();
    setDemand(false);
    restoreInput();
    setSessionFlag(false);
}

void SessionMicrophone::restoreInput() {
    // Right after construction previous_ is empty, and the stored lease is the only record.
    const auto input = previous_ ? previous_ : lease_.entry(inputKey);
    if (!backend_.restore(DefaultDevice::input, input, Fallback::firstDevice)) {
        // Where ours was and is the only input, there is nothing to go back to.
        const bool isOnlyInput = input.value_or(noInput) == noInput && backend_.current(DefaultDevice::input) == uid &&
                                 !backend_.fallback(DefaultDevice::input, Fallback::firstDevice);
        // Keeps previous_, the lease and the tool, so a later stop can try again.
        if (!isOnlyInput) return;
    }
    lease_.remove();
    tool_.stop();
    previous_.reset();
}

AudioStatus SessionMicrophone::setSessionFlag(bool on) {
    return system_.setProperty(uid, microphone::session, on);
}

void SessionMicrophone::receive(ByteView packet) {
    if (timer_ && lastDemand_) receiver_.receive(packet);
}

void SessionMicrophone::poll() {
    const auto demand = system_.property(uid, microphone::demand);
    // A property that cannot be read or has another type counts as no demand.
    const auto* listeners = demand ? std::get_if<std::int32_t>(&*demand) : nullptr;
    // A driver that was loaded again has forgotten the session, and would report no demand for the rest of it.
    if (listeners != nullptr && *listeners == 0 && system_.property(uid, microphone::session) == AudioValue(false)) {
        setSessionFlag(true);
    }
    setDemand(listeners != nullptr && *listeners > 0);
}

void SessionMicrophone::setDemand(bool on) {
    // Goes on only when the value changes, so repeated polls neither restart the receiver nor
    // repeat the callback.
    if (std::exchange(lastDemand_, on) == on) return;
    // Comes before activateReceiver, whose error report is guarded by the renewed lifetime.
    activation_.renew();
    if (on) {
        activateReceiver();
    } else {
        receiver_.stop();
    }
    // Comes last, so the receiver is already active when the client learns that sound is wanted.
    notify(onDemand, on);
}

void SessionMicrophone::activateReceiver() {
    // Captures the audio system and not this object. The report below does use this object, so it
    // is guarded and posted to the main queue.
    const auto push = [&system = system_](ByteView samples) {
        return system.setProperty(uid, microphone::push, toBytes(samples)) == AudioStatus::ok;
    };
    const auto report = [this] {
        notify(onError, L("가상 마이크에 소리를 전달하지 못했습니다.", "Could not feed the virtual microphone.",
                          "仮想マイクに音声を送れません。", "无法向虚拟麦克风传送音频。"));
    };
    receiver_.activate(push, postingTo(mainQueue_, activation_.guard(report)));
}

}  // namespace wendrel::audio
