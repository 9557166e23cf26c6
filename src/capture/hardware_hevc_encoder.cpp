#include "capture/hardware_hevc_encoder.h"

#include <algorithm>
#include <limits>

#include "capture/video_description.h"
#include "wire/language.h"
#include "wire/packet.h"

namespace wendrel::capture {
namespace {

using diagnostics::VideoTracePoint;
using transport::VideoFrame;

constexpr std::size_t frameHeaderRoom = 9;
constexpr std::size_t parameterSetCount = 3;
constexpr std::size_t shortestParameterSet = 2;
constexpr std::size_t longestParameterSet = 4'096;
constexpr int nalLengthSize = 4;
constexpr int fallbackKeyframeSeconds = 4;
constexpr std::uint64_t framesPerColorTrace = 30;

Error sessionError(platform::CompressionStatus status) {
    return {"WendrelHardwareHEVC", status,
            wire::L("하드웨어 화면 처리에 실패했습니다.", "Hardware screen processing failed.",
                    "ハードウェア画面処理に失敗しました。", "硬件屏幕处理失败。")};
}

Error frameLimitError() {
    return {"WendrelVideoFrameLimit", 1,
            wire::L("화면 프레임이 전송 한도를 넘었습니다. 연결 해상도를 확인하세요.",
                    "The screen frame exceeds the transfer limit. Check the connection resolution.",
                    "画面フレームが転送上限を超えました。接続の解像度を確認してください。",
                    "屏幕帧超出传输上限。请检查连接分辨率。")};
}

void require(platform::CompressionStatus status) {
    if (status != 0) throw sessionError(status);
}

std::unique_ptr<platform::CompressionSession> createSession(platform::HevcCompressor& compressor, int width,
                                                            int height) {
    auto creation = compressor.createSession(width, height, platform::nv12VideoRange);
    if (creation.status != 0) creation = compressor.createSession(width, height, std::nullopt);
    require(creation.status);
    if (!creation.session) throw sessionError(platform::compressionInvalidSession);
    return std::move(creation.session);
}

std::optional<wire::VideoFormat> format(const platform::CompressedFormat& description) {
    const std::vector<Bytes>& sets = description.parameterSets;
    const auto isPlausible = [](const Bytes& set) {
        return set.size() >= shortestParameterSet && set.size() <= longestParameterSet;
    };
    if (description.subtype != platform::hevcSubtype || description.nalLengthSize != nalLengthSize ||
        sets.size() < parameterSetCount || !std::all_of(sets.begin(), sets.begin() + parameterSetCount, isPlausible)) {
        return std::nullopt;
    }
    return wire::VideoFormat{.sps = sets[1], .pps = sets[2], .vps = sets[0], .codec = wire::VideoCodec::hevc};
}

// Throws when the output cannot be sent.
VideoFrame takeFrame(platform::CompressionOutput& result) {
    require(result.status);
    auto bytes = result.sample ? VideoMemory::encodedBytes(std::move(result.sample->bytes)) : std::nullopt;
    if (!bytes) throw sessionError(platform::compressionMalfunction);
    if (bytes->size() > VideoFrame::maximumEncodedBytes) throw frameLimitError();

    VideoFrame frame{.keyframe = result.sample->keyframe, .bytes = std::move(*bytes), .codec = wire::VideoCodec::hevc};
    if (frame.keyframe) {
        if (result.sample->format) frame.format = format(*result.sample->format);
        if (!frame.format) throw sessionError(platform::compressionMalfunction);
    }
    return frame;
}

bool tracesColor(std::uint64_t sequence, bool keyframe) {
    return keyframe || sequence % framesPerColorTrace == 0;
}

}  // namespace

std::optional<Bytes> VideoMemory::encodedBytes(Bytes&& sample) {
    if (sample.empty() || sample.size() > wire::PacketParser::maximumPayload - frameHeaderRoom) return std::nullopt;
    return std::move(sample);
}

HardwareHEVCEncoder::HardwareHEVCEncoder(platform::HevcCompressor& compressor, const Settings& settings,
                                         wire::VideoCodec codec, Mode mode, QueuePtr callbackQueue)
    : mode_(mode), callbackQueue_(std::move(callbackQueue)) {
    if (codec != wire::VideoCodec::hevc) throw sessionError(platform::compressionNoEncoder);
    session_ = createSession(compressor, settings.width, settings.height);
    configureSession(settings);
    require(session_->prepare());
    hardware_ = session_->usesHardware();
}

void HardwareHEVCEncoder::configureSession(const Settings& settings) {
    require(session_->setExpectedFrameRate(settings.fps));
    require(session_->setAverageBitrate(settings.bitrate));
    require(session_->setColorTags(platform::sRGBVideoTags));
    if (session_->setKeyframeInterval(std::numeric_limits<std::int32_t>::max(), 0s) != 0) {
        require(
            session_->setKeyframeInterval(fallbackKeyframeSeconds * settings.fps, Seconds(fallbackKeyframeSeconds)));
    }
    session_->setMaximumFrameDelay(1);  // only a wish
}

// The compressor codes every frame in full, so its picture never falls behind a still screen.
bool HardwareHEVCEncoder::encode(const platform::PixelBuffer& image, std::uint64_t sequence, bool keyframe,
                                 std::uint64_t captureID, std::optional<RestAllowance> /*rest*/) {
    if (!session_ || !isSequence(sequence)) throw sessionError(platform::compressionInvalidSession);
    if (inFlight_ >= mode_.framesInFlight) return false;

    const Submission submission{sequence, keyframe, captureID, callbackQueue_->now()};
    traceSubmission(submission, tracesColor(sequence, keyframe) ? std::optional(VideoDescription::traceColor(image))
                                                                : std::nullopt);
    const auto finished = weakly(this, [submission](HardwareHEVCEncoder& self, platform::CompressionOutput result) {
        self.finish(submission, std::move(result));
    });
    require(
        session_->encode(image, static_cast<std::int64_t>(sequence), keyframe, postingTo(callbackQueue_, finished)));
    ++inFlight_;
    return true;
}

bool HardwareHEVCEncoder::setAverageBitrate(int bitsPerSecond) {
    return session_ && bitsPerSecond > 0 && session_->setAverageBitrate(bitsPerSecond) == 0;
}

void HardwareHEVCEncoder::finish(const Submission& submission, platform::CompressionOutput result) {
    --inFlight_;
    if (!session_) return;
    if (result.status == 0 && result.dropped) {
        traceLoss(submission, VideoTracePoint::Reason::encoderDrop);
        return notify(onDropped);
    }

    VideoFrame frame;
    try {
        frame = takeFrame(result);
    } catch (const Error& error) {
        traceLoss(submission, VideoTracePoint::Reason::encoderError);
        return notify(onFailure, error);
    }
    Details details;
    if (result.sample->format && tracesColor(submission.sequence, frame.keyframe)) {
        details.color = VideoDescription::traceFormat(*result.sample->format);
    }
    output(std::move(frame), submission, milliseconds(callbackQueue_->now() - submission.start), details);
}

void HardwareHEVCEncoder::traceLoss(const Submission& submission, VideoTracePoint::Reason reason) const {
    if (!onTrace) return;
    onTrace({.stage = VideoTracePoint::Stage::encoded,
             .sequence = submission.sequence,
             .captureID = submission.captureID,
             .reason = reason});
}

}  // namespace wendrel::capture
