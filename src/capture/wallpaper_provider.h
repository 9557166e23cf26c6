// Finds a display's desktop picture and makes a small JPEG of it. Nothing is remembered between calls, and
// nothing fails: a picture that cannot be had gives a note instead.
#pragma once

#include <optional>
#include <string>

#include "platform/displays.h"
#include "platform/wallpaper.h"

namespace wendrel::capture {

struct WallpaperSnapshot {
    std::optional<Bytes> jpeg;
    std::optional<std::string> note;
};

namespace WallpaperProvider {

inline constexpr int longestSide = 1'280;
inline constexpr std::size_t maximumBytes = 1'000'000;

// Cheap enough to ask every few seconds.
std::optional<Path> sourceURL(platform::DisplayID display, platform::Displays& displays,
                              platform::WallpaperSettings& settings);
// Decodes the whole picture, so not for the main queue.
WallpaperSnapshot load(const std::optional<Path>& source, platform::ImageCodec& codec);

}  // namespace WallpaperProvider
}  // namespace wendrel::capture
