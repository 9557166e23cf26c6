/*
 * Picks the first wallpaper file that exists for a display, then turns it into a JPEG within the
 * size limit. The two steps are separate calls joined only by the path, and a missing path is
 * valid input to the second, which then answers with a note.
 */
#include "capture/wallpaper_provider.h"

#include "base/text.h"
#include "wire/language.h"

namespace wendrel::capture::WallpaperProvider {
namespace {

constexpr double qualities[] = {0.82, 0.6, 0.4};

std::optional<Path> firstExisting(const std::vector<Path>& files) {
    for (const Path& file : files) {
        // With an error code the check does not throw, so an unreadable entry is passed over like
        // a missing one.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(file, ignored)) return file;
    }
    return std::nullopt;
}

bool isMovie(const Path& file) {
    const std::string extension = lowerAscii(file.extension().string());
    return extension == ".mov" || extension == ".mp4" || extension == ".m4v";
}

std::optional<Bytes> jpeg(const std::optional<platform::RgbImage>& image, platform::ImageCodec& codec) {
    if (!image) return std::nullopt;
    for (double quality : qualities) {
        // Qualities fall until the result fits: 1.3 MB at 0.82 and 0.9 MB at 0.6 returns the
        // second. If none fits, the caller treats the picture as unavailable.
        if (auto bytes = codec.encodeJpeg(*image, quality); bytes && bytes->size() <= maximumBytes) return bytes;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Path> sourceURL(platform::DisplayID display, platform::Displays& displays,
                              platform::WallpaperSettings& settings) {
    auto screen = displays.find(display);
    // An unknown display falls back to the main one.
    if (!screen) screen = displays.find(displays.mainDisplay());
    if (!screen) return std::nullopt;
    if (auto own = firstExisting(settings.choices(screen->connector))) return own;
    return firstExisting(settings.choices(std::nullopt));
}

WallpaperSnapshot load(const std::optional<Path>& source, platform::ImageCodec& codec) {
    if (auto picture = source ? jpeg(codec.thumbnail(*source, longestSide), codec) : std::nullopt) {
        return {.jpeg = std::move(picture)};
    }
    // A movie gets here only when no thumbnail could be made of it.
    if (auto still = source && isMovie(*source) ? jpeg(codec.firstFrame(*source, longestSide), codec) : std::nullopt) {
        return {std::move(still), wire::L("움직이는 배경화면의 정지 이미지", "Still image from animated wallpaper",
                                          "動く壁紙の静止画", "动态壁纸的静态图像")};
    }
    return {.note =
                wire::L("이 배경화면의 원본 이미지를 가져올 수 없습니다.", "The wallpaper source image is unavailable.",
                        "壁紙の元画像を取得できません。", "无法获取壁纸原图。")};
}

}  // namespace wendrel::capture::WallpaperProvider
