/*
 * Checks that the frame probe dumps only pictures that are due and fit, under fixed file names,
 * and that the payload checksum is CRC-32. Except in the environment test, writes wait in a manual
 * queue until the fixture lists the folder, which lets a test pile them up first.
 */
#include <gmock/gmock.h>

#include "support/manual_queue.h"
#include "support/temporary_folder.h"
#include "transport/video_frame_probe.h"
#include "transport/video_payload_integrity.h"

namespace wendrel::transport {
namespace {

namespace fs = std::filesystem;
using testing::UnorderedElementsAre;

struct FrameProbe : testing::Test {
    test::TemporaryFolder home;
    Path folder = home / "WendrelVideoFrameProbe";
    std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
    // The luma rows are 4 bytes apart but 2 wide. The dots are padding that must not reach the
    // file, and the last row has none, so copying whole strides would read too far.
    const VideoFrameProbe::Picture picture{2, 2, asBytes("ab..cd").data(), 4, asBytes("uv").data(), 2};

    std::vector<std::string> files() {
        queue->settle();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        return names;
    }
};

TEST_F(FrameProbe, WritesAPrivateDumpWhereTheEnvironmentSays) {
    ::setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
    ::unsetenv("WENDREL_VIDEO_FRAME_PROBE_DIR");
    VideoFrameProbe::fromEnvironment().capture(picture, 600);
    EXPECT_FALSE(fs::exists(folder));

    ::setenv("WENDREL_VIDEO_FRAME_PROBE_DIR", "app-caches", 1);
    // 4200 is the seventh multiple of 600 and the names repeat after six, hence frame-1. In the
    // header it reads 6810 and zeros, lowest byte first.
    VideoFrameProbe::fromEnvironment().capture(picture, 4200);
    const Path file = folder / "frame-1.nv12";
    EXPECT_EQ(hex(asBytes(readFile(file).value())),
              "31564e57"
              "02000000"
              "02000000"
              "76303234"
              "6810000000000000"
              "0000000000000000"
              "616263647576");
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
}

TEST_F(FrameProbe, SkipsWhatIsNotDueUnfitOrOneTooMany) {
    const VideoFrameProbe probe(folder, false, queue);
    probe.capture(picture, 0);
    probe.capture(picture, 601);
    // Both pictures come at a due number, so only their dimensions can keep them out. The second
    // claims far more pixels than the buffers hold, so it must be refused before its rows are
    // read.
    probe.capture({1, 2, picture.luma, 4, picture.chroma, 2}, 600);
    probe.capture({3840, 2160, picture.luma, 3840, picture.chroma, 3840}, 600);
    // Nothing has run on the queue yet: two writes may wait, and the third picture is dropped.
    // Once the queue has settled, 3600 is accepted again.
    for (std::uint64_t sequence : {1200, 1800, 2400}) probe.capture(picture, sequence);
    EXPECT_THAT(files(), UnorderedElementsAre("frame-2.nv12", "frame-3.nv12"));
    probe.capture(picture, 3600);
    EXPECT_THAT(files(), testing::Contains("frame-0.nv12"));
}

TEST_F(FrameProbe, WaitsToBeArmed) {
    const VideoFrameProbe probe(folder, true, queue);
    probe.capture(picture, 600);
    replaceFile(folder / "arm", "");
    probe.capture(picture, 1200);
    EXPECT_THAT(files(), UnorderedElementsAre("arm", "frame-2.nv12"));
}

TEST(PayloadIntegrity, IsTheCommonCRC32WhenAskedFor) {
    ::setenv("WENDREL_VIDEO_INTEGRITY_CHECK", "1", 1);
    EXPECT_EQ(VideoPayloadIntegrity::checksum(asBytes("123456789")), 0xCBF43926);
    std::uint32_t running = 0;
    // The running value needs no closing step, and an empty row leaves it alone.
    for (ByteView row : {asBytes("1234"), ByteView(), asBytes("56789")})
        running = VideoPayloadIntegrity::update(running, row);
    EXPECT_EQ(running, 0xCBF43926);
}

}  // namespace
}  // namespace wendrel::transport
