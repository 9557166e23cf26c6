/*
 * Polls a host process once a second until it is gone, then runs the restore function that the
 * caller passed in. Arguments that do not parse give status 2 before any waiting. A standard
 * exception gives EXIT_FAILURE; otherwise the restore function's own result is the status.
 */
#include "restore_tool.h"

#include <csignal>
#include <fstream>
#include <thread>

#include "platform/linux/pulse_audio_system.h"
#include "platform/linux/xdg.h"

namespace wendrel {
namespace {

constexpr int badArguments = 2;
constexpr Seconds watchInterval = 1s;

// A process that its parent has not reaped still takes signals.
bool isZombie(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:\tZ")) return true;
    }
    return false;
}

bool isRunning(pid_t process) {
    // Signal 0 delivers nothing and only tests that the process exists. EPERM means that it does,
    // under another user, so it counts as running.
    return (kill(process, 0) == 0 || errno == EPERM) && !isZombie(process);
}

void sleep(Seconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace

int runRestoreTool(int argc, char** argv, int (*restore)(const audio::RouteRestore&)) try {
    const auto arguments = audio::RestoreArguments::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments) return badArguments;
    while (isRunning(arguments->host)) sleep(watchInterval);

    const auto system = platform::makePulseAudioSystem();
    platform::UserDefaults defaults(platform::xdgFolders().defaultsFile(arguments->preferenceDomain));
    return restore({*arguments, *system, defaults, sleep});
} catch (const std::exception&) {
    return EXIT_FAILURE;
}

}  // namespace wendrel
