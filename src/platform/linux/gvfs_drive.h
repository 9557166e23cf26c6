#pragma once

#include "platform/shared_drive.h"

namespace wendrel::platform {

// Mounts through gvfs. The mount point is in its FUSE bridge, so that every application can reach it.
std::unique_ptr<DriveMounter> makeGvfsDriveMounter();

// Avahi would announce a name to the whole network, so none is ever registered.
std::unique_ptr<LocalHostNames> makeUnavailableHostNames();
// File managers here show the progress of their own copies, and take none from outside.
std::unique_ptr<FileProgressDisplay> makeUnavailableFileProgress();

}  // namespace wendrel::platform
