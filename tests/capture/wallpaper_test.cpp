/*
 * Checks that a wallpaper becomes a small upright JPEG, with a note where one is due, and that the
 * right source is found in the settings of each desktop. The pictures have four differently
 * coloured quarters. After loading, the result is reduced to one pixel per quarter, so a wrong
 * turn, mirroring or size shows up as a different string. The last test writes settings into a
 * temporary folder and sets GNOME's own keys.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "capture/wallpaper_provider.h"
#include "fakes.h"
#include "platform/linux/desktop_wallpaper.h"
#include "platform/linux/libav_image_codec.h"
#include "support/commands.h"
#include "support/literals.h"
#include "support/temporary_folder.h"
#include "wire/language.h"

namespace wendrel::capture {
namespace {

std::string run(std::vector<std::string> arguments) {
    const test::CommandResult result = test::runCommand(std::move(arguments));
    EXPECT_EQ(result.status, 0);
    return result.output;
}

class Wallpaper : public testing::Test {
protected:
    // The notes are compared as English text, so the shared language is pinned here and handed
    // back to the system afterwards.
    Wallpaper() { wire::LanguagePreferences::shared().select("en"); }
    ~Wallpaper() override { wire::LanguagePreferences::shared().select("system"); }

    // Red, green, blue and white quarters.
    Path makePicture(const std::string& name, const std::string& size) {
        // Sampling keeps the quarters in pure colours, and the exclamation mark forces the exact
        // size whatever the proportions.
        run({"convert", "(", "xc:red", "xc:lime", "+append", ")", "(", "xc:blue", "xc:white", "+append", ")", "-append",
             "-sample", size + "!", folder / "made.png"});
        // Written under a plain name and renamed afterwards, because ImageMagick would take the %d
        // in a name such as "100%d photo.jpg" for a frame number.
        run({"convert", folder / "made.png", folder / ("made" + Path(name).extension().string())});
        std::filesystem::rename(folder / ("made" + Path(name).extension().string()), folder / name);
        return folder / name;
    }

    // The size and the colours of the quarters, as ImageMagick shows the picture.
    std::string appearance(const Path& picture) {
        // Prints the size, then twelve raw bytes, three for each quarter. The threshold undoes the
        // small colour errors of JPEG.
        return run({"convert", picture, "-auto-orient", "-format", "%wx%h ", "-write", "info:-", "-sample", "2x2!",
                    "-channel", "RGB", "-threshold", "50%", "-depth", "8", "rgb:-"});
    }

    std::string appearance(const WallpaperSnapshot& snapshot) {
        replaceFile(folder / "snapshot.jpg", asText(snapshot.jpeg.value()));
        return appearance(folder / "snapshot.jpg");
    }

    static std::string quarters(const std::string& size, const Bytes& colors) {
        return size + " " + std::string(asText(colors));
    }

    static void setExifOrientation(const Path& jpeg, std::uint8_t orientation) {
        Bytes exif = "ffe100224578696600004d4d002a00000008000101120003000000010000000000000000"_hex;
        // The orientation sits seven bytes from the end of the segment, which goes in right behind
        // the two bytes that start a JPEG.
        exif[exif.size() - 7] = orientation;
        replaceFile(jpeg, readFile(jpeg).value().insert(2, asText(exif)));
    }

    WallpaperSnapshot load(const std::optional<Path>& source) { return WallpaperProvider::load(source, *codec); }

    test::TemporaryFolder folder;
    std::unique_ptr<platform::ImageCodec> codec = platform::makeLibavImageCodec();
};

TEST_F(Wallpaper, ALargeRotatedPhotoComesOutUprightAndSmall) {
    const Path photo = makePicture("100%d photo.jpg", "4000x2250");
    setExifOrientation(photo, 6);
    const WallpaperSnapshot snapshot = load(photo);
    // 4,000 by 2,250 shrinks to 1,280 by 720 and is turned. Orientation 6 needs a quarter turn
    // clockwise, so red and green over blue and white becomes blue and red over white and green.
    EXPECT_EQ(appearance(snapshot), quarters("720x1280", "0000ffff0000ffffff00ff00"_hex));
    EXPECT_EQ(snapshot.note, std::nullopt);

    for (std::uint8_t orientation = 1; orientation <= 8; ++orientation) {
        // Made afresh in each round, since the tag is inserted, not replaced. The size must come
        // back unchanged too: a picture of 96 by 64 is not enlarged.
        const Path small = makePicture("small.jpg", "96x64");
        setExifOrientation(small, orientation);
        EXPECT_EQ(appearance(load(small)), appearance(small)) << int{orientation};
    }
    for (const char* name : {"plain.png", "plain.webp"}) {
        EXPECT_EQ(appearance(load(makePicture(name, "1600x900"))),
                  quarters("1280x720", "ff000000ff000000ffffffff"_hex));
    }
}

TEST_F(Wallpaper, NoiseIsSqueezedUnderTheByteLimit) {
    run({"convert", "-size", "1280x1280", "xc:", "-seed", "1", "+noise", "Random", "-threshold", "50%", "-depth", "8",
         folder / "noise.bmp"});
    const auto image = codec->thumbnail(folder / "noise.bmp", 1'280).value();
    // Makes sure the limit is put to the test: at this quality the noise takes more than a million
    // bytes.
    ASSERT_GT(codec->encodeJpeg(image, 0.82)->size(), 1'000'000U);
    EXPECT_LE(load(folder / "noise.bmp").jpeg.value().size(), 1'000'000U);
}

TEST_F(Wallpaper, AMovieGivesItsFirstFrameUprightWithANote) {
    // Frames after the first are inverted, so taking a later one would give the wrong colours.
    run({"ffmpeg", "-v", "error", "-loop", "1", "-i", makePicture("frame.png", "1920x1080"), "-frames:v", "8", "-vf",
         "negate=enable='gt(n,0)'", "-pix_fmt", "yuv420p", "-preset", "veryfast", folder / "plain.mp4"});
    // Changes the rotation without encoding again; the capital extension checks that case does not
    // matter.
    run({"ffmpeg", "-v", "error", "-i", folder / "plain.mp4", "-c", "copy", "-metadata:s:v", "rotate=90",
         folder / "turned.MOV"});
    const WallpaperSnapshot snapshot = load(folder / "turned.MOV");
    EXPECT_EQ(appearance(snapshot), quarters("720x1280", "00ff00ffffffff00000000ff"_hex));
    EXPECT_EQ(snapshot.note, "Still image from animated wallpaper");
}

TEST_F(Wallpaper, WhatCannotBeReadGivesTheNote) {
    replaceFile(folder / "cut.png", readFile(makePicture("whole.png", "64x64"))->substr(0, 40));
    replaceFile(folder / "text.jpg", "This is no picture.");
    // A playlist that names a picture which exists. Following it would give an image, so the
    // missing JPEG shows that it was not followed.
    replaceFile(folder / "list.mp4", "ffconcat version 1.0\nfile whole.png\n");
    for (const auto& source : std::vector<std::optional<Path>>{std::nullopt, folder / "absent.jpg", folder / "cut.png",
                                                               folder / "text.jpg", folder / "list.mp4"}) {
        const WallpaperSnapshot snapshot = load(source);
        EXPECT_FALSE(snapshot.jpeg) << source.value_or("none");
        EXPECT_EQ(snapshot.note, "The wallpaper source image is unavailable.");
    }
}

TEST(WallpaperOnDesktop, FindsThePictureInTheSettingsOfEachDesktop) {
    const test::TemporaryFolder folder;
    for (const char* name : {"a b.png", "second.png", "package/contents/images/800x600.png"})
        replaceFile(folder / name, "");
    const std::string root = folder.path();
    FakeDisplays displays;
    displays.displays = {
        {.id = 1, .connector = "DP-1"}, {.id = 2, .connector = "DP-2"}, {.id = 3, .connector = "DP-3"}};
    const auto source = [&](const char* desktop, platform::DisplayID display = 1) {
        ::setenv("XDG_CURRENT_DESKTOP", desktop, 1);
        const auto settings = platform::makeDesktopWallpaperSettings({.configuration = root});
        return WallpaperProvider::sourceURL(display, displays, *settings);
    };
    EXPECT_EQ(source("XFCE"), std::nullopt);

    replaceFile(folder / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml", replacing(R"(<?xml version="1.0"?>
        <channel><property name="backdrop"><property name="screen0">
          <property name="monitorDP-2"><property name="workspace0"><property name="last-image" value="@/second.png"/></property></property>
          <property name="monitorDP-1"><property name="workspace0"><property name="last-image" value="@/a b.png"/></property></property>
          <property name="monitorDP-3"><property name="workspace0"><property name="last-image" value="@/gone.png"/></property></property>
        </property></property></channel>)",
                                                                                         "@", root));
    // DP-1 comes second in the file and is still matched by its connector name. Display 3 falls
    // back to the first listed picture that exists.
    EXPECT_EQ(source("XFCE", 1), folder / "a b.png");
    EXPECT_EQ(source("XFCE", 3), folder / "second.png") << "its own is gone";
    EXPECT_EQ(source("XFCE", 99), folder / "a b.png") << "no such display";

    // The first Image belongs to an applet and the second is not a local file, so the folder in
    // the third counts, and the picture inside it is the answer.
    replaceFile(folder / "plasma-org.kde.plasma.desktop-appletsrc", replacing(R"([Containments][1][Applets][2]
Image=@/second.png
[Containments][1][Wallpaper][org.kde.image][General]
Image=https://example.invalid/picture.png
[Containments][2][Wallpaper][org.kde.image][General]
Image=file://@/package/
)",
                                                                              "@", root));
    EXPECT_EQ(source("KDE"), folder / "package/contents/images/800x600.png");

    const auto setInGnome = [&](const char* key, const std::string& name) {
        run({"gsettings", "set", "org.gnome.desktop.background", key, "file://" + root + "/" + name});
    };
    // This path needs percent decoding, while show.xml is a slide show whose picture path sits
    // inside a nested size element.
    setInGnome("picture-uri", "a%20b.png");
    setInGnome("picture-uri-dark", "show.xml");
    replaceFile(folder / "show.xml",
                "<background><static><file>\n<size>" + root + "/second.png</size></file></static></background>");
    EXPECT_EQ(source("GNOME"), folder / "a b.png");
    // The dark picture has been set for a while, but counts only from here on.
    run({"gsettings", "set", "org.gnome.desktop.interface", "color-scheme", "prefer-dark"});
    EXPECT_EQ(source("GNOME"), folder / "second.png");
}

}  // namespace
}  // namespace wendrel::capture
