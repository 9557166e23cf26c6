// What the restore tools do once the host has ended: five attempts, a second apart, each only while the lease is
// still theirs. A device that is gone gets four of them to come back before another takes its place.
#pragma once

#include "audio/audio_route_backend.h"
#include "audio/route_lease.h"

namespace wendrel::audio {

struct RouteRestore {
    RestoreArguments arguments;
    platform::AudioSystem& system;
    platform::UserDefaults& defaults;
    std::function<void(Seconds)> sleep;
};

// These give the tool's exit status.
int restoreOutput(const RouteRestore& tool);
int restoreMicrophone(const RouteRestore& tool);

}  // namespace wendrel::audio
