// wendrel-audio-server: publishes the two virtual audio devices until it is told to end.
#include <csignal>
#include <cstdio>

#include "base/event_loop.h"
#include "base/process.h"
#include "platform/linux/audio_server/audio_server.h"

int main(int argc, char**) try {
    using namespace wendrel;
    if (argc > 1) {
        std::fputs("usage: wendrel-audio-server\n", stderr);
        return 2;
    }
    // With SIGPIPE ignored, a write to a peer that has gone fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto loop = std::make_shared<EventLoop>();
    const Handle signals = handleSignals(*loop, {SIGTERM, SIGINT, SIGHUP}, [&](int) { loop->stop(); });
    // The handle lives as long as the if statement, so it is held for the whole run of the loop.
    // An empty one prints a message yet still exits with success.
    if (const Handle server = platform::startAudioServer(loop, platform::audioDriverFiles(programFolder()))) {
        loop->run();
    } else {
        std::fputs("wendrel-audio-server: already running\n", stderr);
    }
    return EXIT_SUCCESS;
} catch (const std::exception& error) {
    std::fprintf(stderr, "wendrel-audio-server: %s\n", error.what());
    return EXIT_FAILURE;
}
