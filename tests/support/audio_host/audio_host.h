#pragma once

#include "audio/session_audio_route.h"
#include "audio/session_microphone.h"
#include "base/event_loop.h"
#include "platform/bundle.h"
#include "platform/linux/pulse_audio_system.h"
#include "platform/linux/xdg.h"

namespace wendrel::test {

// The audio objects of a host on the real desktop, and nothing else of it.
struct AudioHost {
    static audio::RestoreTool tool(const char* name) { return {programFolder() / name, platform::Bundle::identifier}; }

    std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>();
    std::unique_ptr<platform::AudioSystem> system = platform::makePulseAudioSystem();
    platform::UserDefaults defaults{platform::xdgFolders().defaultsFile(platform::Bundle::identifier)};
    audio::SessionAudioRoute route{*system, defaults, tool(audio::SessionAudioRoute::toolName)};
    audio::SessionMicrophone microphone{loop, *system, defaults, tool(audio::SessionMicrophone::toolName)};
};

}  // namespace wendrel::test
