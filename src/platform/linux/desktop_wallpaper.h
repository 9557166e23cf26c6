#pragma once

#include <memory>

#include "platform/folders.h"
#include "platform/wallpaper.h"

namespace wendrel::platform {

// Reads the settings of Xfce or KDE when XDG_CURRENT_DESKTOP names one of them, and otherwise those of GNOME.
std::unique_ptr<WallpaperSettings> makeDesktopWallpaperSettings(const Folders& folders);

}  // namespace wendrel::platform
