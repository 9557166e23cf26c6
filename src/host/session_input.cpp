/*
 * Turns input from datagrams and packets into one message form and applies it to the desktop. For
 * an ordered client the messages pass through the receive window, which hands back those whose
 * turn has come; for any other, an event is applied as it arrives. Both ways end in apply(), which
 * also tells the clipboard and the activity tracker. The same object keeps the client's Caps Lock
 * preference and measures how long messages wait in the window.
 */
#include "host/session_input.h"

#include <algorithm>

#include "input/input_wire_codec.h"

namespace wendrel::host {
namespace {

using Action = wire::RemoteInput::Action;

bool isCopyOrCut(const wire::RemoteInput& event) {
    constexpr std::int64_t usageC = 6;
    constexpr std::int64_t usageX = 27;
    return event.action == Action::key && event.down && (event.key == usageC || event.key == usageX) &&
           (event.modifiers & input::modifier::command) != 0;
}

}  // namespace

SessionInput::SessionInput(SessionServices& services, const wire::ClientHello& hello, const Uuid& clientID)
    : services_(services),
      ordered_(hello.inputDatagram == true),
      window_(hello.motionSnapshots == true),
      capsPreferenceKey_("wendrel.capsLockLanguage." + clientID.text()) {
    applyCapsLockPreference(services_.context.defaults.get<bool>(capsPreferenceKey_).value_or(false));
}

bool SessionInput::receiveDatagram(ByteView payload, bool binary) {
    std::optional<input::InputMessage> message = input::InputWireCodec::decode(payload, binary);
    if (!message) return false;
    receiveSessionInput(std::move(*message));
    return true;
}

void SessionInput::receivePacket(ByteView payload) {
    if (payload.size() > wire::ClipboardText::maximumWireBytes) return;
    // Every bare event would also read as a message without an event, which asks for a release.
    if (const auto event = decodeJson<wire::RemoteInput>(payload)) {
        receiveSessionInput({event->sequence.value_or(0), event});
    } else if (auto message = window_.motionSnapshots() ? decodeJson<input::InputMessage>(payload) : std::nullopt) {
        receiveSessionInput(std::move(*message));
    }
}

void SessionInput::receiveRelease(ByteView payload) {
    if (!ordered_) return services_.input.releaseAll();
    // Eight bytes are read as the sequence number of a message without an event, so the release
    // takes its turn in the window among the other input. A payload of another length is ignored.
    if (payload.size() == sizeof(std::uint64_t)) receiveSessionInput({readUInt64(payload, 0)});
}

void SessionInput::receiveSessionInput(input::InputMessage message) {
    if (!ordered_) {
        if (message.event) apply(*message.event);
        return;
    }
    for (const input::InputMessage& ready : window_.receive(std::move(message))) {
        if (ready.event) {
            apply(*ready.event);
        } else {
            services_.input.releaseAll();
        }
    }
    ++receivedMessages_;
    // The wait is timed from the first message left pending, and later ones do not restart it. If
    // it begins at 10.0 s and the window empties at 10.3 s, the gap is 0.3 s and replaces a
    // maximum of 0.1 s. The maximum must be taken before the reset, after which currentGap() gives
    // zero.
    if (window_.pendingCount() == 0) {
        maximumGap_ = std::max(maximumGap_, currentGap());
        gapSince_.reset();
    } else if (!gapSince_) {
        gapSince_ = services_.context.queue->now();
    }
}

void SessionInput::apply(const wire::RemoteInput& event) {
    notify(onActivity);
    // preparePaste() runs only when input is allowed, so a forbidden paste does not reach the
    // clipboard. A paste dropped here has already triggered onActivity, but is not noted as input.
    if (event.action == Action::paste && !(services_.input.isAllowed() && services_.clipboard.preparePaste(event.text)))
        return;
    services_.activity.noteInput();
    services_.input.applySession(event, capsLockPolicy_, legacyCapsLanguageEvents_);
    if (isCopyOrCut(event)) services_.clipboard.noteCopyShortcut();
}

std::optional<wire::SessionMenuState> SessionInput::adoptKeyboardSettings(const wire::SessionMenuState& report) {
    legacyCapsLanguageEvents_ = report.capsLockKeyEvents != true;
    // Only the first report can settle the preference; later ones just refresh the legacy flag. A
    // value in that first report wins over the stored one. Without a value, a client that sends
    // Caps Lock key events is told ours, and a legacy client gets no announcement.
    if (std::exchange(capsPreferenceReceived_, true)) return std::nullopt;
    if (report.capsLockSwitchLanguage) {
        applyCapsLockPreference(*report.capsLockSwitchLanguage);
    } else if (!legacyCapsLanguageEvents_) {
        return wire::SessionMenuState{.showMenu = report.showMenu,
                                      .capsLockSwitchLanguage = capsLockPolicy_.switchesLanguage};
    }
    return std::nullopt;
}

void SessionInput::applyCapsLockPreference(bool switchesLanguage) {
    services_.context.state.remoteCapsLockSwitchLanguage = switchesLanguage;
    if (capsLockPolicy_.configure(switchesLanguage)) services_.input.setCapsLockState(false);
    services_.context.defaults.set(capsPreferenceKey_, switchesLanguage);
}

Seconds SessionInput::currentGap() const {
    return gapSince_ ? services_.context.queue->now() - *gapSince_ : Seconds(0);
}

// The maximum includes a gap that is still open, so a long wait shows up before it ends.
void SessionInput::addMetrics(diagnostics::MetricNumbers& numbers) const {
    using enum diagnostics::StreamDiagnosticMetric;
    const input::PointerCounters& pointer = services_.input.counters();
    set(numbers, nativeRelativeMoves, pointer.nativeRelativeMoves);
    set(numbers, quartzRelativeMoves, pointer.quartzRelativeMoves);
    set(numbers, absolutePointerMoves, pointer.absolutePointerMoves);
    set(numbers, nonzeroNativeMoves, pointer.nonzeroNativeMoves);
    set(numbers, inputPendingMessages, window_.pendingCount());
    set(numbers, inputReceivedMessages, receivedMessages_);
    set(numbers, inputGapMS, milliseconds(currentGap()));
    set(numbers, inputMaximumGapMS, milliseconds(std::max(maximumGap_, currentGap())));
}

}  // namespace wendrel::host
