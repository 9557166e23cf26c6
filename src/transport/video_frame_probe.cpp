/*
 * Copies a chosen picture into memory on the calling thread, and leaves the writing to a queue.
 * The tests in capture run from cheap to costly, so most pictures cost a few comparisons. A shared
 * count of unfinished dumps bounds the memory held when the disk is slow, and the file names go
 * round, which bounds the space on it.
 */
#include "transport/video_frame_probe.h"

#include <cstdlib>

#include "base/error.h"

namespace wendrel::transport {
namespace {

constexpr std::uint64_t dumpInterval = 600;
constexpr std::uint64_t rotatedFiles = 6;
constexpr int maximumPendingDumps = 2;
constexpr int maximumSide = 8192;
constexpr int maximumPixels = 5'666'667;

constexpr std::uint32_t dumpMagic = 0x574E5631;
constexpr std::uint32_t videoRangeFormat = 0x34323076;  // "420v"
constexpr std::uint32_t fullRangeFormat = 0x34323066;   // "420f"

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

Path configuredDirectory() {
    const std::string_view setting = environment("WENDREL_VIDEO_FRAME_PROBE_DIR");
    if (setting != "app-caches") return setting;
    Path caches = environment("XDG_CACHE_HOME");
    // A relative cache path is ignored in favour of `.cache` under the home folder. If that is not
    // absolute either, the empty path leaves the probe off.
    if (!caches.is_absolute()) caches = Path(environment("HOME")) / ".cache";
    return caches.is_absolute() ? caches / "WendrelVideoFrameProbe" : Path();
}

bool dumpable(const VideoFrameProbe::Picture& picture) {
    for (int side : {picture.width, picture.height}) {
        // NV12 halves the chroma both ways, so both sides must be even. The limit on each side
        // also keeps the product below within an int: 8192 × 8192 is 67,108,864.
        if (side <= 0 || side > maximumSide || side % 2 != 0) return false;
    }
    return picture.width * picture.height <= maximumPixels && picture.luma && picture.chroma &&
           std::min(picture.lumaStride, picture.chromaStride) >= static_cast<std::size_t>(picture.width);
}

void appendLittleEndian(Bytes& to, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes makeDump(const VideoFrameProbe::Picture& picture, std::uint64_t sequence) {
    const auto width = static_cast<std::uint32_t>(picture.width);
    const auto height = static_cast<std::uint32_t>(picture.height);
    Bytes dump;
    for (std::uint32_t field : {dumpMagic, width, height, picture.fullRange ? fullRangeFormat : videoRangeFormat}) {
        appendLittleEndian(dump, field, 4);
    }
    appendLittleEndian(dump, sequence, 8);
    appendLittleEndian(dump, 0, 8);
    // A 1920 × 1080 picture adds 3,110,400 bytes to the 32 of the header. Rows are copied one by
    // one below, to leave out the padding of the strides.
    dump.reserve(dump.size() + width * height * 3 / 2);
    for (std::size_t row = 0; row < height; ++row) append(dump, {picture.luma + row * picture.lumaStride, width});
    for (std::size_t row = 0; row < height / 2; ++row)
        append(dump, {picture.chroma + row * picture.chromaStride, width});
    return dump;
}

}  // namespace

VideoFrameProbe VideoFrameProbe::fromEnvironment() {
    Path directory = configuredDirectory();
    if (directory.empty()) return {};
    return {std::move(directory), environment("WENDREL_VIDEO_FRAME_PROBE_WAIT_FOR_ARM") == "1",
            makeThreadQueue("app.wendrel.fixture-frames")};
}

VideoFrameProbe::VideoFrameProbe(Path directory, bool waitsForArm, QueuePtr queue)
    : directory_(std::move(directory)), waitsForArm_(waitsForArm), queue_(std::move(queue)) {}

void VideoFrameProbe::capture(const Picture& picture, std::uint64_t sequence) const {
    // Zero needs its own test, as it is a multiple of every interval.
    if (!queue_ || sequence == 0 || sequence % dumpInterval != 0 || !dumpable(picture)) return;
    if (std::error_code ignored; waitsForArm_ && !std::filesystem::exists(directory_ / "arm", ignored)) return;
    // Counting first and testing the result keeps two threads from both taking the last place.
    // Whoever is over the limit gives its count back.
    if (++*pending_ > maximumPendingDumps) {
        --*pending_;
        return;
    }

    // Sequence 600 goes to frame-1, 3600 to frame-0, and 4200 replaces frame-1.
    const Path file = directory_ / ("frame-" + std::to_string(sequence / dumpInterval % rotatedFiles) + ".nv12");
    // The dump is made now, while the picture's memory is valid. The task shares the counter, not
    // the probe, which may be gone by the time it runs.
    queue_->post([file, dump = makeDump(picture, sequence), pending = pending_] {
        try {
            replaceFile(file, asText(dump));
        } catch (const Error&) {
            // A debugging aid has nobody to tell, and must not disturb the stream.
        }
        // Behind the catch, so that a failed write frees its place too.
        --*pending;
    });
}

}  // namespace wendrel::transport
