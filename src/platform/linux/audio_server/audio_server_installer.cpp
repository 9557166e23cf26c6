#include <algorithm>

#include "base/process.h"
#include "platform/linux/audio_server/audio_server.h"
#include "platform/linux/xdg.h"

namespace wendrel::platform {
namespace {

class AudioServerInstaller final : public AudioDriverInstaller {
public:
    explicit AudioServerInstaller(Path programs) : programs_(std::move(programs)) {}

    bool install() override {
        const Path server = programs_ / "wendrel-audio-server";
        const auto permits = [](const Path& file, int use) { return access(file.c_str(), use) == 0; };
        const auto readable = [&](const Path& file) { return permits(file, R_OK); };
        if (!permits(server, X_OK) || !std::ranges::all_of(audioDriverFiles(programs_), readable)) return false;

        makeAutostartEntry(xdgFolders(), "app.wendrel.audio-server", "Wendrel Audio", {server})->setRegistered(true);
        // It ends at once if another is running.
        const ChildProcess started({.arguments = {server}, .detached = true});
        return true;
    }

private:
    Path programs_;
};

}  // namespace

std::unique_ptr<AudioDriverInstaller> makeAudioServerInstaller(const Path& programs) {
    return std::make_unique<AudioServerInstaller>(programs);
}

}  // namespace wendrel::platform
