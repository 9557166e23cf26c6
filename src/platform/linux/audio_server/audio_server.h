// wendrel-audio-server: loads our audio drivers, publishes their devices to the sound server, runs their IO and
// serves their custom properties. It outlives both the host and any one run of the sound server.
#pragma once

#include <memory>
#include <vector>

#include "base/files.h"
#include "base/queue.h"
#include "platform/audio_driver_installer.h"

namespace wendrel::platform {

// The modules that belong to the programs in that folder.
std::vector<Path> audioDriverFiles(const Path& programs);

// Serves on the queue until the handle is dropped there, which withdraws the devices. The handle is empty when this
// user has a server already. Throws when a driver cannot be loaded.
Handle startAudioServer(const QueuePtr& queue, const std::vector<Path>& driverFiles);

// Installs by starting the server in that folder and adding it to the user's autostart entries.
std::unique_ptr<AudioDriverInstaller> makeAudioServerInstaller(const Path& programs = programFolder());

}  // namespace wendrel::platform
