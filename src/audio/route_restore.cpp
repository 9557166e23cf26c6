/*
 * Puts the devices named on the tool's command line back, retrying while the stored lease still
 * has the tool's owner. Both entry points hand their own attempt to one shared loop and turn its
 * ending into an exit status. The lease is only read here, so it is still there for the next run
 * of the host to find.
 */
#include "audio/route_restore.h"

#include "audio/session_audio_route.h"
#include "audio/session_microphone.h"

namespace wendrel::audio {
namespace {

constexpr int attempts = 5;
constexpr Seconds pause = 1s;

enum class Ending { notOurs, restored, gaveUp };

// Fails without touching the default device when the virtual device for the role is absent.
bool restore(const RouteRestore& tool, DefaultDevice role, const std::string& uid, Fallback rule) {
    const AudioRouteBackend backend(tool.system);
    return backend.exists(AudioRouteBackend::virtualDevice(role)) && backend.restore(role, uid, rule);
}

Ending keepTrying(const RouteRestore& tool, const char* leaseKey, const std::function<bool(Fallback)>& attempt) {
    const RouteLease lease(tool.defaults, leaseKey);
    for (int number = 1;; ++number) {
        // Asked again after each pause, since a new run of the host may have taken or removed the
        // lease meanwhile.
        if (!lease.isOwnedBy(tool.arguments.owner)) return Ending::notOurs;
        // Attempts 1 to 4 accept the named device only; the fifth may choose another.
        if (attempt(number == attempts ? Fallback::builtInFirst : Fallback::none)) return Ending::restored;
        if (number == attempts) return Ending::gaveUp;
        tool.sleep(pause);
    }
}

}  // namespace

int restoreOutput(const RouteRestore& tool) {
    const Ending ending = keepTrying(tool, SessionAudioRoute::leaseKey, [&](Fallback rule) {
        // Both calls run before the results are combined, so a failed output does not keep the
        // system output from being restored.
        const bool output = restore(tool, DefaultDevice::output, tool.arguments.device, rule);
        const bool system = restore(tool, DefaultDevice::systemOutput, tool.arguments.systemDevice, rule);
        return output && system;
    });
    if (ending != Ending::gaveUp) return EXIT_SUCCESS;
    tool.sleep(pause);
    return EXIT_FAILURE;
}

int restoreMicrophone(const RouteRestore& tool) {
    const Ending ending = keepTrying(tool, SessionMicrophone::leaseKey, [&](Fallback rule) {
        return restore(tool, DefaultDevice::input, tool.arguments.device, rule);
    });
    // Under another owner, the session flag belongs to a newer run of the host.
    if (ending != Ending::notOurs)
        tool.system.setProperty(SessionMicrophone::uid, platform::virtualMicrophone::session, false);
    return EXIT_SUCCESS;
}

}  // namespace wendrel::audio
