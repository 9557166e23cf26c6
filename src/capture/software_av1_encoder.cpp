/*
 * Passes frames one at a time through the native AV1 encoder on a worker queue and reports on the
 * callback queue. `encode` accepts a frame when none is under way, `work` codes and times it, and
 * `finish` frees the slot and gives out a frame, a rest or a failure. The native encoder and the
 * previous image belong to the worker, and new bitrates reach it through atomics. `busy_` is a
 * plain flag that `finish` clears on the callback queue, so `encode` must be called there too.
 */
#include "capture/software_av1_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "transport/video_payload_integrity.h"

namespace wendrel::capture {
namespace {

using transport::VideoPayloadIntegrity;

constexpr int creationFailed = 1;
constexpr int frameRefused = 2;
constexpr int noOutput = 3;

constexpr unsigned mostThreads = 10;
constexpr std::uint64_t framesPerSourceCheck = 120;
constexpr std::uint64_t framesPerTimingSample = 60;

Error av1Error(int code) {
    return {"WendrelAV1", code};
}

WNAV1Encoder* createNative(const CaptureVideoEncoder::Settings& settings) {
    const auto shares = AV1Parallelism::choose(settings.width, settings.height, std::thread::hardware_concurrency());
    WNAV1Encoder* native = wn_av1_encoder_create(settings.width, settings.height, settings.fps, settings.bitrate,
                                                 shares.threads, shares.tileColumns, shares.tileRows);
    if (!native) throw av1Error(creationFailed);
    return native;
}

// A frame that takes this long is worth a full timing report.
double detailedThresholdMS(int fps) {
    // Two frame intervals, but at least 40 ms: 66.7 ms at 30 fps, and 40 ms at 60 fps, where two
    // intervals are only 33.3 ms.
    return std::max(2'000.0 / fps, 40.0);
}

// Reads `width` bytes of each row and leaves out the padding up to the stride. Interleaved chroma
// at half resolution has rows as long as those of luma, but half as many.
std::uint32_t sourceChecksum(const platform::PixelBuffer& image) {
    std::uint32_t checksum = 0;
    for (const auto& [plane, rows] : {std::pair(image.luma, image.height), std::pair(image.chroma, image.height / 2)}) {
        for (int row = 0; row < rows; ++row) {
            checksum = VideoPayloadIntegrity::update(checksum, ByteView(plane.row(row), image.width));
        }
    }
    return checksum;
}

std::int32_t compact(const WNAV1Output& native, Bytes& payload) {
    // An empty or oversized output counts as a failure before anything is copied.
    if (native.size == 0 || native.size > transport::VideoFrame::maximumEncodedBytes) return noOutput;
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    const std::int32_t status = wn_av1_copy_compact(native.payload, native.size, &bytes, &size);
    // The library's buffer comes from the C allocator. It is owned before the copy below, so that
    // it is freed even if that throws.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(bytes, std::free);
    payload.assign(bytes, bytes + size);
    return status;
}

}  // namespace

// What the worker hands to `finish`. `payload` is a copy of its own, so `finish` takes only
// figures and flags from `native`.
struct SoftwareAV1Encoder::Result {
    std::int32_t status = 0;
    Bytes payload;
    WNAV1Output native;
    diagnostics::StreamEncoderTiming timing;
    std::optional<bool> sourceLeaseChanged;
    Uptime end;
};

// For 1920×1080 on 8 cores this gives 8 threads and 4 by 4 tiles, as both logarithms are 2. For
// 1280×720 on 4 cores it gives 4 threads, 4 columns and a single row. A core count of 0, which the
// standard library reports when it cannot tell, gives one thread and one tile.
AV1Parallelism AV1Parallelism::choose(int width, int height, unsigned cores) {
    AV1Parallelism shares{.threads = std::clamp(cores, 1U, mostThreads)};
    if (width >= 512 && cores >= 2) shares.tileColumns = 1;
    if (width >= 1'024 && cores >= 4) shares.tileColumns = 2;
    if (height >= 1'024 && cores >= 8) shares.tileRows = 2;
    return shares;
}

SoftwareAV1Encoder::SoftwareAV1Encoder(const Settings& settings, QueuePtr callbackQueue)
    : settings_(settings),
      callbackQueue_(std::move(callbackQueue)),
      desiredBitrate_(settings.bitrate),
      desiredLinkBitrate_(settings.bitrate),
      native_(createNative(settings), wn_av1_encoder_destroy),
      appliedBitrate_(settings.bitrate),
      appliedLinkBitrate_(settings.bitrate) {}

bool SoftwareAV1Encoder::encode(const platform::PixelBuffer& image, std::uint64_t sequence, bool keyframe,
                                std::uint64_t captureID, std::optional<RestAllowance> allowance) {
    // An image of the wrong shape or a bad sequence number throws, while an encoder that is busy
    // or stopped only returns false.
    if (!isSequence(sequence) || !image.isNv12(settings_.width, settings_.height)) throw av1Error(frameRefused);
    if (stopped_ || busy_) return false;
    busy_ = true;

    const Submission submission{sequence, keyframe, captureID, callbackQueue_->now()};
    traceSubmission(submission, std::nullopt);
    const auto finished = weakly(
        this, [submission](SoftwareAV1Encoder& self, Result result) { self.finish(submission, std::move(result)); });
    // The plain `this` holds because the worker is the first member to be destroyed, and its work
    // ends with it. The captured image keeps the pixels for as long as the worker needs them.
    worker_->post([this, image, submission, allowance, report = postingTo(callbackQueue_, finished)] {
        // A frame that is still waiting when the encoder stops is dropped without a report.
        // `busy_` then stays set, which changes nothing, as a stopped encoder takes no more
        // frames.
        if (!stopped_) report(work(image, submission, allowance));
    });
    return true;
}

bool SoftwareAV1Encoder::setAverageBitrate(int bitsPerSecond) {
    if (stopped_ || !av1TakesBitrate(bitsPerSecond)) return false;
    desiredBitrate_ = bitsPerSecond;
    return true;
}

void SoftwareAV1Encoder::stop() {
    // The image belongs to the worker, so it is released there, behind any frame in progress. A
    // second stop posts nothing.
    if (!stopped_.exchange(true)) worker_->post([this] { previousSource_.reset(); });
}

SoftwareAV1Encoder::Result SoftwareAV1Encoder::work(const platform::PixelBuffer& image, const Submission& submission,
                                                    std::optional<RestAllowance> allowance) {
    Result result{.end = submission.start};
    // Each call gives the time since the one before and moves `end` forward. The first starts from
    // the submission and so measures the wait in the worker's queue; the last leaves `end` at the
    // close of the work.
    const auto lap = [&] {
        const Uptime previous = std::exchange(result.end, callbackQueue_->now());
        return milliseconds(result.end - previous);
    };
    diagnostics::StreamEncoderTiming& timing = result.timing;
    timing.workerQueueMS = lap();

    applyBitrate();
    timing.rateUpdateMS = lap();

    // With the integrity checks on, every 120th sequence number has its source summed before and
    // after coding, which shows whether the pixels changed under the encoder.
    const bool checksSource = VideoPayloadIntegrity::enabled() && submission.sequence % framesPerSourceCheck == 0;
    const std::uint32_t checksumBefore = checksSource ? sourceChecksum(image) : 0;
    timing.inputMS = lap();

    result.status = encodeNatively(image, submission, allowance, result.native);
    timing.nativeMS = lap();

    if (checksSource) result.sourceLeaseChanged = sourceChecksum(image) != checksumBefore;
    timing.outputMS = lap();
    // A frame that coded nothing leaves its number to the next, and its source to that one's probe.
    const bool coded = result.status == 0 && !result.native.rested;
    // Replaces the status, so a frame that was coded but has no usable payload reaches `finish` as
    // a failure.
    if (coded) result.status = compact(result.native, result.payload);
    timing.copyMS = lap();
    if (coded) {
        probe_.capture(
            {image.width, image.height, image.luma.bytes, image.luma.stride, image.chroma.bytes, image.chroma.stride},
            submission.sequence);
    }
    // Takes in the source check, the copy and the probe: 0.2, 0.5 and 0.1 ms give 0.8, with the
    // 0.5 also reported as `copyMS`.
    timing.outputMS += timing.copyMS + lap();

    timing.chromaMS = result.native.chromaMS;
    timing.codecMS = result.native.codecMS;
    timing.speed = result.native.speed;
    timing.intraSearch = result.native.intraSearch != 0;
    timing.flags = wn_av1_encoder_flags(native_.get());
    return result;
}

// A change that the library refuses is tried again before the next frame.
void SoftwareAV1Encoder::applyBitrate() {
    // Read once, so that the value recorded as applied is the one the library took, even if a
    // setter runs in between.
    const int bitrate = desiredBitrate_;
    if (bitrate != appliedBitrate_ && wn_av1_encoder_bitrate(native_.get(), bitrate) == 0) appliedBitrate_ = bitrate;
    const int link = desiredLinkBitrate_;
    if (link != appliedLinkBitrate_ && wn_av1_encoder_link_bitrate(native_.get(), link) == 0)
        appliedLinkBitrate_ = link;
}

std::int32_t SoftwareAV1Encoder::encodeNatively(const platform::PixelBuffer& image, const Submission& submission,
                                                std::optional<RestAllowance> allowance, WNAV1Output& native) {
    // The native side ignores the previous frame for a keyframe, and when it is this very image.
    const platform::PixelBuffer previous = previousSource_.value_or(platform::PixelBuffer{});
    // Kept in a local because the call below takes a pointer to it. Without an allowance that
    // pointer is null.
    const auto given = allowance ? std::optional(WNAV1RestAllowance{allowance->bytes, allowance->refreshBytes,
                                                                    allowance->mostBytes, allowance->changing})
                                 : std::nullopt;
    const std::int32_t status = wn_av1_encoder_encode_nv12_changed(
        native_.get(), image.luma.bytes, image.luma.stride, image.chroma.bytes, image.chroma.stride,
        previous.luma.bytes, previous.luma.stride, previous.chroma.bytes, previous.chroma.stride,
        static_cast<std::int64_t>(submission.sequence), submission.keyframe, given ? &*given : nullptr, &native);
    // A frame that coded nothing leaves the previous frame as it was.
    if (status == 0 && !native.rested)
        previousSource_ = wn_av1_encoder_wants_previous(native_.get()) ? std::optional(image) : std::nullopt;
    return status;
}

void SoftwareAV1Encoder::finish(const Submission& submission, Result result) {
    // Cleared before any callback, so that the callback can submit the next frame at once.
    busy_ = false;
    // Also set before the callbacks, for them to read. A failure, or a frame that owes nothing,
    // clears it.
    restNeeds_ =
        result.status == 0 && result.native.owes != 0 ? std::optional(result.native.neededBytes) : std::nullopt;
    if (stopped_) return;
    if (result.status != 0) return notify(onFailure, av1Error(result.status));
    if (result.native.rested) return notify(onRested);

    const WNAV1Output& native = result.native;
    diagnostics::StreamEncoderTiming& timing = result.timing;
    timing.callbackQueueMS = milliseconds(callbackQueue_->now() - result.end);
    lastStages_ = Stages{.queueMS = timing.workerQueueMS,
                         .chromaMS = native.chromaMS,
                         .codecMS = native.codecMS,
                         .copyMS = timing.copyMS,
                         .callbackQueueMS = timing.callbackQueueMS,
                         .damageMS = native.damageMS,
                         .activeFraction = static_cast<double>(native.changedBlocks) / native.totalBlocks};

    const bool keyframe = native.keyframe != 0;
    const double totalMS = milliseconds(result.end - submission.start);
    Details details{.payloadCRC32 = VideoPayloadIntegrity::checksum(result.payload),
                    .sourceLeaseChanged = result.sourceLeaseChanged};
    // Full timing goes with keyframes, slow frames and every 60th sequence number.
    if (keyframe || totalMS >= detailedThresholdMS(settings_.fps) || submission.sequence % framesPerTimingSample == 0) {
        details.timing = timing;
    }
    // The payload is moved out here, so its checksum has to be taken before.
    output({.keyframe = keyframe, .bytes = std::move(result.payload), .codec = wire::VideoCodec::av1}, submission,
           totalMS, details);
}

}  // namespace wendrel::capture
